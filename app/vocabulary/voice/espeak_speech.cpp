// The espeak-ng speech generator. espeak-ng keeps one synthesiser per process: it is initialised
// once, and every load and generation takes the one lock around it (a voice is chosen again before
// each generation, as another model may have chosen another).
#include <espeak-ng/speak_lib.h>

#include <mutex>

#include "app/vocabulary/voice/tamsel_speech.h"

namespace tamsel::app::vocabulary {
namespace {

constexpr double frameSeconds = 0.08;

std::mutex& espeakLock() {
  static std::mutex lock;
  return lock;
}

// The synthesiser's output rate, or 0 when it could not start; under espeakLock.
int espeakRate() {
  // DONT_EXIT: a missing data folder must fail the load, not end the process.
  static const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  return rate > 0 ? rate : 0;
}

struct Collected {
  std::vector<float> samples;
  std::size_t limit = 0;  // 0: none
};

int collect(short* wav, int count, espeak_EVENT* events) {
  auto* into = static_cast<Collected*>(events->user_data);
  if (!into || !wav) return 0;
  for (int i = 0; i < count; ++i) into->samples.push_back(static_cast<float>(wav[i]) / 32768.f);
  if (into->limit != 0 && into->samples.size() >= into->limit) {
    into->samples.resize(into->limit);
    return 1;  // stops the synthesis
  }
  return 0;
}

class EspeakGenerator final : public SpeechGenerator {
 public:
  EspeakGenerator(std::string voice, int rate) : voice_(std::move(voice)), rate_(rate) {}
  int sampleRate() const override { return rate_; }
  Parameters defaultParameters() const override { return {}; }
  void seed(std::uint64_t) override {}  // espeak-ng's speech does not vary

  std::expected<std::vector<float>, SpeechError> generate(std::string_view text, std::optional<std::span<const float>>,
                                                          std::optional<std::string_view>, std::string_view,
                                                          const Parameters& parameters) override {
    Collected collected;
    if (parameters.maxTokens)
      collected.limit =
          static_cast<std::size_t>(std::max<std::int64_t>(1, *parameters.maxTokens) * frameSeconds * rate_);
    const std::string utf8(text);
    std::lock_guard lock(espeakLock());
    if (espeak_SetVoiceByName(voice_.c_str()) != EE_OK)
      return std::unexpected(SpeechError{"speech: espeak-ng voice " + voice_ + " is not installed"});
    espeak_SetSynthCallback(collect);
    const espeak_ERROR status =
        espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &collected);
    if (status != EE_OK) return std::unexpected(SpeechError{"speech: espeak-ng could not speak the text"});
    return std::move(collected.samples);
  }

 private:
  std::string voice_;
  int rate_;
};

}  // namespace

SpeechLoader espeakSpeechLoader() {
  return [](const std::string& model) -> std::expected<std::unique_ptr<SpeechGenerator>, SpeechError> {
    std::lock_guard lock(espeakLock());
    const int rate = espeakRate();
    if (rate == 0) return std::unexpected(SpeechError{"speech: espeak-ng could not start (no voice data)"});
    if (espeak_SetVoiceByName(model.c_str()) != EE_OK)
      return std::unexpected(SpeechError{"speech: espeak-ng voice " + model + " is not installed"});
    return std::make_unique<EspeakGenerator>(model, rate);
  };
}

}  // namespace tamsel::app::vocabulary
