#include "app/vocabulary/voice/tamsel_speech.h"

#include <algorithm>
#include <cmath>

#include "platform/audio_file/audio_converter.h"
#include "platform/audio_file/audio_file.h"

namespace tamsel::app::vocabulary {
namespace {

// The whole of `samples` at `to` Hz: the converter's leading delay is dropped and its tail flushed
// with silence, so the result has floor(n · to / from) samples lined up with the input.
std::vector<float> resampled(std::span<const float> samples, int from, int to) {
  if (from == to) return {samples.begin(), samples.end()};
  platform::AudioConverter converter(from, to);
  std::vector<float> out = converter.convert(samples);
  const auto latency = static_cast<std::size_t>(converter.latency());
  const std::size_t wanted = static_cast<std::size_t>(static_cast<double>(samples.size()) * to / from);
  // Enough silence to push the delayed tail out.
  const std::vector<float> tail(static_cast<std::size_t>(std::ceil(static_cast<double>(latency + 1) * from / to)) + 1,
                                0.f);
  const std::vector<float> rest = converter.convert(tail);
  out.insert(out.end(), rest.begin(), rest.end());
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(latency, out.size())));
  out.resize(std::min(out.size(), wanted));
  return out;
}

}  // namespace

std::expected<VoiceReference, SpeechError> VoiceReference::fromWAV(const std::filesystem::path& wav,
                                                                   std::string transcript) {
  auto sound = platform::AudioFile::readAll(wav);
  if (!sound) return std::unexpected(SpeechError{sound.error().description()});
  const auto channels = static_cast<std::size_t>(std::max(1, sound->format.channels));
  std::vector<float> mono(sound->samples.size() / channels);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0;
    for (std::size_t channel = 0; channel < channels; ++channel) sum += sound->samples[frame * channels + channel];
    mono[frame] = sum / static_cast<float>(channels);
  }
  return VoiceReference{std::move(mono), static_cast<int>(sound->format.sampleRate), std::move(transcript)};
}

std::expected<std::unique_ptr<TamselSpeech>, SpeechError> TamselSpeech::load(const std::string& model,
                                                                             const SpeechLoader& loader) {
  auto generator = loader(model);
  if (!generator) return std::unexpected(generator.error());
  return std::unique_ptr<TamselSpeech>(new TamselSpeech(std::move(*generator), model));
}

std::expected<std::vector<float>, SpeechError> TamselSpeech::speak(std::string_view text, const VoiceReference* voice,
                                                                   std::string_view language, std::uint64_t seed,
                                                                   std::optional<std::int64_t> maxFrames) {
  model_->seed(seed);
  const int rate = model_->sampleRate();
  std::optional<std::vector<float>> reference;
  if (voice) {
    if (voice->sampleRate <= 0) return std::unexpected(SpeechError{"speech: the reference has no sample rate"});
    reference = resampled(voice->audio, voice->sampleRate, rate);
  }
  SpeechGenerator::Parameters parameters = model_->defaultParameters();
  if (maxFrames) parameters.maxTokens = *maxFrames;
  auto generated =
      model_->generate(text, reference ? std::optional<std::span<const float>>(*reference) : std::nullopt,
                       voice ? std::optional<std::string_view>(voice->transcript) : std::nullopt, language, parameters);
  if (!generated) return std::unexpected(generated.error());
  if (rate <= 0) return std::unexpected(SpeechError{"speech: the model has no sample rate"});
  return resampled(*generated, rate, outputRate);
}

}  // namespace tamsel::app::vocabulary
