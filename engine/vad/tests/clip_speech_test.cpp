#include "engine/vad/clip_speech.h"

#include <random>

#include <gtest/gtest.h>

#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Issues = std::vector<ClipIssue>;

// Scores from runs of (count, score).
std::vector<float> runs(std::initializer_list<std::pair<int, float>> parts) {
  std::vector<float> scores;
  for (auto [count, score] : parts) scores.insert(scores.end(), count, score);
  return scores;
}

TEST(ClipSpeech, SpanNeedsTenStrongFrames) {
  EXPECT_FALSE((ClipSpeech{runs({{5, 0.1f}, {9, 0.8f}, {5, 0.6f}}), 19 * 256}.speechSpan()));
  EXPECT_EQ((ClipSpeech{runs({{5, 0.1f}, {5, 0.9f}, {3, 0.79f}, {5, 0.8f}, {5, 0.1f}}), 23 * 256}.speechSpan()),
            (SampleRange{5 * 256, 18 * 256}));
}

TEST(ClipSpeech, WideningStopsAfterEighteenFramesOrBelowHalf) {
  // 30 frames at 0.6 on each side: only 18 are taken.
  EXPECT_EQ((ClipSpeech{runs({{30, 0.6f}, {10, 0.9f}, {30, 0.6f}}), 70 * 256}.speechSpan()),
            (SampleRange{12 * 256, 58 * 256}));
  // A frame under 0.5 stops it sooner; exactly 0.5 still widens.
  EXPECT_EQ((ClipSpeech{runs({{5, 0.6f}, {1, 0.49f}, {2, 0.5f}, {10, 0.9f}, {3, 0.7f}, {1, 0.2f}, {4, 0.7f}}), 26 * 256}
                 .speechSpan()),
            (SampleRange{6 * 256, 21 * 256}));
}

TEST(ClipSpeech, EndsStayInsideTheClip) {
  // The last frame is partial (the clip ends 100 samples into frame 13): the end is capped.
  const ClipSpeech clip{runs({{2, 0.6f}, {12, 0.95f}}), 13 * 256 + 100};
  EXPECT_EQ(clip.speechSpan(), (SampleRange{0, 13 * 256 + 100}));
  EXPECT_EQ(clip.suggestedSelection(), (SampleRange{0, 13 * 256 + 100}));
  const ClipSpeech middle{runs({{40, 0.1f}, {10, 0.9f}, {40, 0.1f}}), 90 * 256};
  EXPECT_EQ(middle.suggestedSelection(), (SampleRange{40 * 256 - 2400, 50 * 256 + 4000}));
  EXPECT_FALSE((ClipSpeech{runs({{40, 0.1f}}), 40 * 256}.suggestedSelection()));
}

TEST(ClipSpeech, IssuesOfASelection) {
  // Speech at frames 40 … 79 of a 120-frame clip: span [10240, 20480).
  const ClipSpeech middle{runs({{40, 0.1f}, {40, 0.9f}, {40, 0.1f}}), 120 * 256};
  // Speech from the clip's first sample to within 256 samples of its end.
  const ClipSpeech whole{runs({{60, 0.9f}}), 60 * 256 + 200};
  struct Case {
    const char* what;
    const ClipSpeech& clip;
    SampleRange selection;
    Issues issues;
  };
  const Case cases[] = {
      {"all of it", middle, {0, 30720}, {}},
      {"tight within the slack", middle, {10240 + 256, 20480 - 256}, {}},
      {"cut at the start", middle, {10240 + 257, 30720}, {ClipIssue::cutsSpeechAtStart}},
      {"cut at the end", middle, {0, 20480 - 257}, {ClipIssue::cutsSpeechAtEnd}},
      {"nine strong frames inside", middle, {71 * 256, 30720}, {ClipIssue::noSpeech}},
      {"no speech and short", middle, {0, 4799}, {ClipIssue::noSpeech, ClipIssue::tooShort}},
      {"short but speech", middle, {10240, 10240 + 4799}, {ClipIssue::cutsSpeechAtEnd, ClipIssue::tooShort}},
      {"speech at both edges", whole, {0, 60 * 256 + 200},
       {ClipIssue::takeStartsInSpeech, ClipIssue::takeEndsInSpeech}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.clip.issues(c.selection), c.issues) << c.what;
  }
}

TEST(ClipIssue, TextValuesAreTheCaseNames) {
  for (auto [issue, text] : {std::pair{ClipIssue::noSpeech, "noSpeech"}, {ClipIssue::tooShort, "tooShort"},
                             {ClipIssue::cutsSpeechAtStart, "cutsSpeechAtStart"},
                             {ClipIssue::cutsSpeechAtEnd, "cutsSpeechAtEnd"},
                             {ClipIssue::takeStartsInSpeech, "takeStartsInSpeech"},
                             {ClipIssue::takeEndsInSpeech, "takeEndsInSpeech"}}) {
    EXPECT_EQ(name(issue), text);
    EXPECT_EQ(parseClipIssue(text), issue);
  }
  EXPECT_FALSE(parseClipIssue("nospeech"));
}

std::vector<float> spoken(const platform::testing::TempFolder& folder, const std::string& text) {
  const auto raw = folder.path() / "spoken.f32";
  platform::testing::runCommand("espeak-ng --stdout '" + text + "' | sox -t wav - -r 16000 -e floating-point -b 32 -t raw '" +
                                raw.string() + "'");
  return platform::testing::readFloats(raw);
}

// Where the rendering is louder than 40 dB under its loudest frame (the corpus's label rule).
SampleRange loudRange(const std::vector<float>& x) {
  std::vector<double> power;
  for (std::size_t at = 0; at + 256 <= x.size(); at += 256) {
    double sum = 0;
    for (std::size_t i = at; i < at + 256; ++i) sum += static_cast<double>(x[i]) * x[i];
    power.push_back(sum / 256 + 1e-20);
  }
  const double floor = *std::max_element(power.begin(), power.end()) * 1e-4;
  std::int64_t first = -1, last = -1;
  for (std::size_t f = 0; f < power.size(); ++f) {
    if (power[f] < floor) continue;
    if (first < 0) first = static_cast<std::int64_t>(f);
    last = static_cast<std::int64_t>(f);
  }
  return {first * 256, (last + 1) * 256};
}

TEST(ClipSpeech, FindsTheSpeechOfARealClip) {
  platform::testing::TempFolder folder("clip-speech");
  std::vector<float> speech = spoken(folder, "Please add my colleague to the invitation.");
  ASSERT_GT(speech.size(), 16000u);
  const SampleRange loud = loudRange(speech);
  std::vector<float> clip(8000, 0.0f);
  clip.insert(clip.end(), speech.begin(), speech.end());
  clip.insert(clip.end(), 8000, 0.0f);

  const auto analysed = ClipSpeech::analyze(clip);
  ASSERT_TRUE(analysed);
  EXPECT_EQ(analysed->sampleCount, static_cast<std::int64_t>(clip.size()));
  EXPECT_EQ(analysed->scores.size(), (clip.size() + 255) / 256);
  const auto span = analysed->speechSpan();
  ASSERT_TRUE(span);
  // Within 3 frames of the loud part at the start; the end may trail by the scorer's syllable context.
  EXPECT_NEAR(span->lower, 8000 + loud.lower, 3 * 256);
  EXPECT_GE(span->upper, 8000 + loud.upper - 3 * 256);
  EXPECT_LE(span->upper, 8000 + loud.upper + 19 * 256);
  EXPECT_EQ(analysed->issues(*analysed->suggestedSelection()), Issues{});
  EXPECT_EQ(analysed->issues({span->lower + 4000, static_cast<std::int64_t>(clip.size())}),
            Issues{ClipIssue::cutsSpeechAtStart});

  // A take cut in the middle of the speech (0.3 s in, 0.3 s before its end) starts and ends in it.
  std::vector<float> tight(speech.begin() + loud.lower + 4800, speech.begin() + loud.upper - 4800);
  const auto cut = ClipSpeech::analyze(tight);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->issues({0, static_cast<std::int64_t>(tight.size())}),
            (Issues{ClipIssue::takeStartsInSpeech, ClipIssue::takeEndsInSpeech}));

  const auto silent = ClipSpeech::analyze(std::vector<float>(32000, 0.0f));
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->speechSpan());
  EXPECT_EQ(silent->issues({0, 32000}), Issues{ClipIssue::noSpeech});
}

// Analysis pads every take with digital silence; the room noise that starts the take must not read
// as speech onset against it.
TEST(ClipSpeech, SteadyNoiseAfterThePaddingIsNoSpeech) {
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (float rms : {0.001f, 0.01f, 0.05f}) {  // −60, −40, −26 dBFS
    std::vector<float> noise(48000);
    for (float& x : noise) x = rms * normal(random);
    const auto analysed = ClipSpeech::analyze(noise);
    ASSERT_TRUE(analysed);
    EXPECT_FALSE(analysed->speechSpan()) << rms;
    EXPECT_EQ(analysed->issues({0, 48000}), Issues{ClipIssue::noSpeech}) << rms;
  }
}

}  // namespace
}  // namespace tamsel::engine
