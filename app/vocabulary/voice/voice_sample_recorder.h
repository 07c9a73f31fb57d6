#pragma once
// VoiceSampleRecorder: records a word's take or the voice sample through dictation's own capture
// engine, so that takes are captured exactly like dictated audio (16 kHz mono with the engine's
// pre-roll). Listening only meters the microphone (level, decaying peak, a stall watchdog);
// recording also keeps the samples and, with `endSilence` set, detects the end of speech.
//
// Main actor: start, record, finish, the watchdog and the consumer all run on `main`; audio crosses
// from the render thread through the recorder's own channel. The tasks hold the recorder weakly.
// Observers are told after any published value changed.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/listeners.h"
#include "app/capture/audio_engine.h"
#include "engine/vad/voice_activity_tracker.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/os/uuid.h"

namespace tamsel::app::vocabulary {

// The recorder's own error; it raises only couldNotStart (unexpectedRate belongs to the sheets'
// readers of a take).
struct VoiceRecordingError {
  enum class Kind { unexpectedRate, couldNotStart };
  Kind kind = Kind::couldNotStart;
  int rate = 0;  // unexpectedRate
  static VoiceRecordingError unexpectedRate(int rate) { return {Kind::unexpectedRate, rate}; }
  static VoiceRecordingError couldNotStart() { return {}; }
  std::string description() const {
    return kind == Kind::couldNotStart ? "Could not start recording"
                                       : "Unexpected sample rate " + std::to_string(rate) + " Hz";
  }
  bool operator==(const VoiceRecordingError&) const = default;
};

// What start can fail with: the recorder's error or the cold engine's own.
using VoiceRecordingFailure = std::variant<VoiceRecordingError, capture::AudioEngineError>;
std::string describe(const VoiceRecordingFailure& failure);

class VoiceSampleRecorder : public std::enable_shared_from_this<VoiceSampleRecorder> {
 public:
  struct Environment {
    // The runtime's capture engine: none before the runtime has made it.
    std::function<std::shared_ptr<capture::AudioEngine>()> engine;
    platform::Clock& clock;            // the watchdog's ticks, the stall and the start time
    platform::async::Executor main;    // where the tasks run and observers are told
    std::function<void(const std::string&)> log;  // one "VOCAB-VOICE: …" line of the "APP" log
    // The end-of-speech detector of one recording (none: recording works without end of speech).
    std::function<std::optional<engine::VoiceActivityTracker>()> makeTracker = engine::VoiceActivityTracker::make;
  };
  static constexpr double sampleRate = 16000;
  static constexpr auto watchdogTick = std::chrono::milliseconds(250);
  static constexpr auto stallAfter = std::chrono::seconds(1);
  static constexpr float peakDecay = 0.97f;
  inline static const std::string defaultMicrophone = "the default microphone";  // inside the sheets' sentences

  static std::shared_ptr<VoiceSampleRecorder> make(Environment environment);
  ~VoiceSampleRecorder();  // unregisters a capture still running
  VoiceSampleRecorder(const VoiceSampleRecorder&) = delete;
  VoiceSampleRecorder& operator=(const VoiceSampleRecorder&) = delete;

  // Starts capture (finishing an earlier one first): `keep` records at once, else only listens.
  std::expected<void, VoiceRecordingFailure> start(bool keep);
  // From now on keeps the audio, discarding what was kept; resets the end-of-speech detector.
  void record();
  // Ends capture and returns the samples (they stay until the next start or record).
  std::vector<float> finish();

  // The level (0…1: the chunk's RMS from -50 dB to 0 dB) of the latest chunk.
  static double levelOf(std::span<const float> chunk);

  bool isListening() const { return isListening_; }
  bool isRecording() const { return isRecording_; }
  double level() const { return level_; }
  double peak() const { return peak_; }
  const std::string& inputName() const { return inputName_; }
  bool speechEnded() const { return speechEnded_; }
  // The end-of-speech detector (with `endSilence` set) has heard speech in this recording.
  bool heardSpeech() const { return vad_ && vad_->speechConfirmed(); }
  bool stalled() const { return stalled_; }
  const std::vector<float>& samples() const { return samples_; }
  const std::optional<platform::Uuid>& id() const { return id_; }
  std::optional<double> endSilence() const { return endSilence_; }
  void setEndSilence(std::optional<double> seconds) { endSilence_ = seconds; }

  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }

 private:
  explicit VoiceSampleRecorder(Environment environment);
  void startWatchdog();
  void startConsumer(std::shared_ptr<capture::SamplePipeline> pipeline);
  void take(std::span<const float> chunk);
  void unregister();
  void changed();

  Environment environment_;
  std::optional<platform::Uuid> id_;
  std::optional<platform::async::Task<void>> consumer_;
  std::vector<float> samples_;
  bool isListening_ = false;
  bool isRecording_ = false;
  double level_ = 0;
  std::string inputName_ = defaultMicrophone;
  std::optional<engine::VoiceActivityTracker> vad_;
  bool speechEnded_ = false;
  std::optional<double> endSilence_;
  double peak_ = 0;
  bool stalled_ = false;
  platform::Clock::Instant lastAudio_;
  std::optional<platform::async::Task<void>> watchdog_;
  platform::Listeners<> listeners_;
};

}  // namespace tamsel::app::vocabulary
