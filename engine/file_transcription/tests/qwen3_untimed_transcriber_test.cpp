// The untimed transcriber: where a window is cut (the quietest 200 ms of its last 4 s), and a job over
// the tiny transcriber pack alone whose windows join end to end, one model call each, with no aligner.
#include <gtest/gtest.h>

#include <random>

#include "engine/file_transcription/job.h"
#include "engine/file_transcription/qwen3_untimed_transcriber.h"
#include "engine/file_transcription/testing/tiny_models.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

constexpr std::size_t untimedRate = 16000;

// Uniform noise, with stretches [from, to) s scaled by a level (0: silence).
struct ScaledStretch {
  double from, to;
  float level;
};
std::vector<float> speechLike(double seconds, std::uint32_t seed, std::vector<ScaledStretch> stretches = {}) {
  std::mt19937 draw(seed);
  std::uniform_real_distribution<float> level(-0.3f, 0.3f);
  std::vector<float> out(std::size_t(seconds * untimedRate));
  for (float& x : out) x = level(draw);
  for (const ScaledStretch& s : stretches)
    for (std::size_t i = std::size_t(s.from * untimedRate); i < std::size_t(s.to * untimedRate); ++i) out[i] *= s.level;
  return out;
}

TEST(UntimedTranscriberCut, TheQuietestSpanOfTheLastSeconds) {
  struct Case {
    const char* name;
    std::vector<float> window;
    std::int64_t cut;
  };
  const std::vector<Case> cases{
      {"a quieter 200 ms in the last 4 s", speechLike(20, 1, {{18.0, 18.2, 0.5f}}), 289600},
      {"of equal silences the latest", speechLike(20, 2, {{17.0, 17.3, 0.0f}}), 275200},
      {"a pause before the last 4 s is not taken", speechLike(20, 3, {{10.0, 10.5, 0.0f}, {16.5, 16.7, 0.5f}}), 265600},
      {"silence throughout: the last span", std::vector<float>(20 * untimedRate), 318400},
      {"a window under 4 s is searched whole", speechLike(2, 4, {{0.5, 0.7, 0.0f}}), 9600},
      {"under 200 ms: the whole window", speechLike(0.0625, 5), 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(Qwen3UntimedTranscriber::cutSample(c.window), c.cut) << c.name;
}

class UntimedTranscriberTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("untimed");
    testing::writeTranscriberPack(folder_->path() / "asr");
    auto loaded = Models::loadTranscriber({folder_->path() / "asr", "tiny-asr", {}, {}});
    if (!loaded) throw std::runtime_error(loaded.error().description());
    transcriber_ = new std::shared_ptr<Qwen3Transcriber>(std::make_shared<Qwen3Transcriber>(std::move(*loaded)));
  }
  static void TearDownTestSuite() {
    delete transcriber_;
    delete folder_;
  }
  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline std::shared_ptr<Qwen3Transcriber>* transcriber_ = nullptr;
};

// 45 s with a pause at 17 s: the first window ends in it, and every later one where the one before it
// ended, so no audio is decoded twice or left out; the text is the windows' texts joined.
TEST_F(UntimedTranscriberTest, AJobLongerThanAWindowRunsWithoutTheAligner) {
  Qwen3UntimedTranscriber untimed(*transcriber_, platform::Clock::monotonic());
  std::size_t calls = 0;
  untimed.modelCall = [&](const Qwen3UntimedTranscriber::Body& body) {
    calls += 1;
    return body();
  };
  const std::vector<float> audio = speechLike(45, 7, {{17.0, 17.2, 0.0f}});
  Job::WindowFunction window = [&](const ASRWindowRequest& request, std::span<const float> samples) {
    return untimed.transcribeWindow(request, samples);
  };
  auto job = Job::make(ASRWindowScheduler{}, untimed.models(), window, "untimed", std::int64_t(audio.size()), {}, {},
                       platform::Clock::monotonic());
  ASSERT_TRUE(job) << job.error().description();
  EXPECT_EQ((*job)->identity().alignmentModel, "none");
  auto committed = (*job)->append(audio);
  ASSERT_TRUE(committed) << committed.error().description();
  auto rest = (*job)->finish();
  ASSERT_TRUE(rest) << rest.error().description();
  committed->insert(committed->end(), rest->begin(), rest->end());
  ASSERT_TRUE((*job)->isComplete());
  ASSERT_GE(committed->size(), 3u);
  EXPECT_EQ(calls, committed->size());  // the transcriber once a window, nothing else

  std::string joined;
  for (std::size_t i = 0; i < committed->size(); ++i) {
    const Window& w = (*committed)[i].window;
    ASSERT_EQ(w.words.size(), 1u) << "window " << i << " heard nothing in the tiny model's noise";
    EXPECT_EQ(w.text, w.words[0].text);
    EXPECT_EQ(w.words[0].start, w.start) << "window " << i;
    EXPECT_EQ(w.retimed.size(), 0u);
    EXPECT_EQ(w.prefixTokenCount, 0);
    if (i == 0) {
      EXPECT_EQ(w.words[0].end, MediaTime(17100, 1000));
    }
    if (i + 1 < committed->size()) {
      EXPECT_EQ(w.advance, ASRWindowAdvanceReason::committedWordEnd);
      EXPECT_EQ((*committed)[i + 1].window.start, w.words[0].end) << "window " << i + 1;
    } else {
      EXPECT_EQ(w.words[0].end, MediaTime(std::int64_t(audio.size()), 16000));
    }
    joined += (joined.empty() ? "" : " ") + w.text;
  }
  const auto result = (*job)->result();
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(result->text, joined);
  EXPECT_EQ(result->provenance.models, std::vector<ModelProvenance>{(*transcriber_)->provenance()});
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
