// The speech adapter against a scripted model (what reaches the model: reference, rates, frame cap,
// seed) and against espeak-ng itself: a word's speech at 16 kHz, as long as espeak-ng's own command
// makes it, with a speech span the clip analysis finds.
#include <cmath>

#include <gtest/gtest.h>

#include "app/vocabulary/voice/tamsel_speech.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/vad/clip_speech.h"
#include "platform/audio_file/audio_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

// A model at 24 kHz that gives 1 s of a tone and keeps what it was handed.
struct ScriptedModel final : SpeechGenerator {
  struct Call {
    std::optional<std::size_t> referenceSamples;
    std::optional<std::string> referenceText;
    std::optional<std::int64_t> maxTokens;
    std::uint64_t seed = 0;
  };
  std::vector<Call>* calls;
  std::uint64_t seeded = 99;
  explicit ScriptedModel(std::vector<Call>& into) : calls(&into) {}
  int sampleRate() const override { return 24000; }
  Parameters defaultParameters() const override { return {.maxTokens = 2048}; }
  void seed(std::uint64_t seed) override { seeded = seed; }
  std::expected<std::vector<float>, SpeechError> generate(std::string_view, std::optional<std::span<const float>> audio,
                                                          std::optional<std::string_view> text, std::string_view,
                                                          const Parameters& parameters) override {
    calls->push_back({audio ? std::optional(audio->size()) : std::nullopt,
                      text ? std::optional<std::string>(*text) : std::nullopt, parameters.maxTokens, seeded});
    std::vector<float> samples(24000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(2 * M_PI * 300 * i / 24000.0);
    return samples;
  }
};

TEST(TamselSpeechTest, WhatTheModelIsHandedAndWhatComesBack) {
  std::vector<ScriptedModel::Call> calls;
  auto speech = TamselSpeech::load(
      "scripted", [&](const std::string&) -> std::expected<std::unique_ptr<SpeechGenerator>, SpeechError> {
        return std::make_unique<ScriptedModel>(calls);
      });
  ASSERT_TRUE(speech);
  EXPECT_EQ((*speech)->modelID(), "scripted");

  auto plain = (*speech)->speak("node dot js", nullptr, "English", 0, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 16000u);  // 1 s at 24 kHz comes back at 16 kHz
  float peak = 0;
  for (float s : *plain) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.5f, 0.02f);

  const VoiceReference reference{std::vector<float>(48000, 0.1f), 48000, "The quick brown fox"};
  ASSERT_TRUE((*speech)->speak("node dot js", &reference, "English", 1, 13));
  ASSERT_TRUE((*speech)->speak("node dot js", &reference, "English", 2, 13));

  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0].referenceSamples);  // no reference: neither audio nor text
  EXPECT_FALSE(calls[0].referenceText);
  EXPECT_EQ(calls[0].maxTokens, 2048);           // the model's own limit
  EXPECT_EQ(calls[1].referenceSamples, 24000u);  // 1 s at 48 kHz, at the model's 24 kHz
  EXPECT_EQ(calls[1].referenceText, "The quick brown fox");
  EXPECT_EQ(calls[1].maxTokens, 13);
  EXPECT_EQ(calls[0].seed, 0u);  // seeded before every generation
  EXPECT_EQ(calls[1].seed, 1u);
  EXPECT_EQ(calls[2].seed, 2u);

  auto failing = TamselSpeech::load(
      "x", [](const std::string& model) -> std::expected<std::unique_ptr<SpeechGenerator>, SpeechError> {
        return std::unexpected(SpeechError{"no model " + model});
      });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().description(), "no model x");
}

TEST(TamselSpeechTest, EspeakSpeaksAWordAt16kHz) {
  auto speech = TamselSpeech::load(std::string(TamselSpeech::defaultModel), espeakSpeechLoader());
  ASSERT_TRUE(speech) << speech.error().description();
  auto spoken = (*speech)->speak("dictation", nullptr, "English", 0, std::nullopt);
  ASSERT_TRUE(spoken) << spoken.error().description();

  platform::testing::TempFolder folder{"espeak"};
  const auto file = folder.path() / "dictation.wav";
  platform::testing::runCommand("espeak-ng -v en-us -w '" + file.string() + "' dictation");
  auto reference = platform::AudioFile::readAll(file);
  ASSERT_TRUE(reference);
  // Where the sound ends, in seconds (the command adds a pause after it, which we leave out).
  const auto soundEnds = [](const std::vector<float>& samples, double rate) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (std::abs(samples[i]) > 0.01f) last = i;
    return static_cast<double>(last) / rate;
  };
  EXPECT_NEAR(soundEnds(*spoken, 16000), soundEnds(reference->samples, reference->format.sampleRate), 0.01);

  auto analysis = engine::ClipSpeech::analyze(*spoken);
  ASSERT_TRUE(analysis);
  auto span = analysis->speechSpan();
  ASSERT_TRUE(span);
  EXPECT_GT(span->count(), 16000 * 3 / 10);  // "dictation" takes well over 0.3 s

  auto capped = (*speech)->speak("dictation", nullptr, "English", 0, 5);
  ASSERT_TRUE(capped);
  EXPECT_LE(capped->size(), 16000u * 4 / 10 + 1);  // 5 frames of 80 ms

  EXPECT_FALSE(TamselSpeech::load("no-such-voice", espeakSpeechLoader()));
}

}  // namespace
}  // namespace tamsel::app::vocabulary
