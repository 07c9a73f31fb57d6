#pragma once
// TamselSpeech: a loaded text-to-speech model with the one operation voice clones need, speaking a
// text (optionally in the voice of a reference recording with its transcript) as 16 kHz samples. The
// model itself is a SpeechGenerator from a SpeechLoader: espeak-ng in the application
// (`espeakSpeechLoader`), a scripted one in tests. espeak-ng cannot imitate a voice: it accepts the
// reference and ignores it, and its speech does not depend on the seed.
//
// `load` and `speak` block; callers run them off the main thread. A TamselSpeech is used by one task
// at a time and owns its model for its whole life; nothing carries over between loads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::app::vocabulary {

struct SpeechError {
  std::string message;
  std::string description() const { return message; }
};

// The reference recording a clone imitates, at its file's own rate.
struct VoiceReference {
  std::vector<float> audio;
  int sampleRate = 0;
  std::string transcript;

  // The file's samples (mixed to mono) at the file's rate; a reading error is passed on.
  static std::expected<VoiceReference, SpeechError> fromWAV(const std::filesystem::path& wav, std::string transcript);
};

// What TamselSpeech needs of a text-to-speech library.
class SpeechGenerator {
 public:
  struct Parameters {
    std::optional<std::int64_t> maxTokens;  // model frames
  };
  virtual ~SpeechGenerator() = default;
  virtual int sampleRate() const = 0;
  virtual Parameters defaultParameters() const = 0;
  // The library's random seed, set before each generation.
  virtual void seed(std::uint64_t seed) = 0;
  // Samples at sampleRate(); the reference audio is at that rate too.
  virtual std::expected<std::vector<float>, SpeechError> generate(std::string_view text,
                                                                  std::optional<std::span<const float>> referenceAudio,
                                                                  std::optional<std::string_view> referenceText,
                                                                  std::string_view language,
                                                                  const Parameters& parameters) = 0;
};
using SpeechLoader =
    std::function<std::expected<std::unique_ptr<SpeechGenerator>, SpeechError>(const std::string& model)>;

// espeak-ng in synchronous mode; the model is an espeak-ng voice name, and a voice it does not have
// fails the load. A model frame is 80 ms of speech (the 12.5 Hz frames of speech-token models), so a
// frame budget caps the length; the default parameters set no cap.
SpeechLoader espeakSpeechLoader();

class TamselSpeech {
 public:
  static constexpr std::string_view defaultModel = "en-us";
  static constexpr int outputRate = 16000;

  // A fresh model of `model` from `loader`; its failure is passed on.
  static std::expected<std::unique_ptr<TamselSpeech>, SpeechError> load(const std::string& model,
                                                                        const SpeechLoader& loader);

  const std::string& modelID() const { return modelID_; }
  // Seeds the model, resamples the reference (if any) to the model's rate, caps the model frames at
  // `maxFrames` (else the model's default) and returns the speech resampled to 16 kHz.
  std::expected<std::vector<float>, SpeechError> speak(std::string_view text, const VoiceReference* voice,
                                                       std::string_view language, std::uint64_t seed,
                                                       std::optional<std::int64_t> maxFrames);

 private:
  TamselSpeech(std::unique_ptr<SpeechGenerator> model, std::string modelID)
      : model_(std::move(model)), modelID_(std::move(modelID)) {}
  std::unique_ptr<SpeechGenerator> model_;
  std::string modelID_;
};

}  // namespace tamsel::app::vocabulary
