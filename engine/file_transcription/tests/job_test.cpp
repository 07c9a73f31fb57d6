// The file transcription job over a scripted window function: when windows run as audio arrives, the
// declared length, the held-back error, cancellation, the buffer's views after trimming, and resuming
// from a checkpoint with nothing lost or repeated.
#include <gtest/gtest.h>

#include "engine/file_transcription/job.h"
#include "engine/file_transcription/testing/scripted_speech.h"

namespace tamsel::engine::FileTranscription {
namespace {

constexpr std::int64_t kSecond = 16000;

// The script's answers as window outputs. Every view must hold exactly the request's samples, which
// the audio below makes checkable: sample i is i mod 4096.
struct ScriptedWindows {
  testing::ScriptedSpeech speech;
  std::int64_t calls = 0;
  std::optional<std::int64_t> failAt;  // the call that fails, counted from 1
  Job::WindowFunction function() {
    return [this](const ASRWindowRequest& request, std::span<const float> samples)
               -> std::expected<Qwen3WindowedTranscriber::WindowOutput, FileTranscriptionError> {
      ++calls;
      EXPECT_EQ(std::int64_t(samples.size()), request.sampleCount());
      for (std::size_t i = 0; i < samples.size(); i += 997)
        EXPECT_EQ(samples[i], float((request.startSample + std::int64_t(i)) % 4096)) << request.index;
      if (failAt && calls == *failAt) return std::unexpected(Qwen3RuntimeError(Qwen3RuntimeError::unknownToken{7}));
      auto result = speech(request);
      if (!result) return std::unexpected(result.error());
      return Qwen3WindowedTranscriber::WindowOutput{std::move(*result), 0.5, 0.25};
    };
  }
};

std::vector<float> audio(std::int64_t from, std::int64_t to) {
  std::vector<float> out;
  for (std::int64_t i = from; i < to; ++i) out.push_back(float(i % 4096));
  return out;
}

std::vector<ModelProvenance> models() {
  return {{ASRModelRole::transcription, ModelProvenance::Format::mlxPack, "asr", {}, {}, "aa", "v", "bf16", "bf16"},
          {ASRModelRole::forcedAlignment, ModelProvenance::Format::alignerPack, "al", {}, {}, "bb", "v", "bf16", "bf16"}};
}

class JobTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  ScriptedWindows windows{testing::ScriptedSpeech(testing::ScriptedSpeech::generate(120, 3))};
  std::unique_ptr<Job> job(std::optional<std::int64_t> total, std::optional<ASRTranscriptionCheckpoint> checkpoint = {},
                           std::string key = "job-1") {
    auto made = Job::make(ASRWindowScheduler{}, models(), windows.function(), std::move(key), total, checkpoint,
                          [] { return true; }, clock);
    EXPECT_TRUE(made) << made.error().description();
    return made ? std::move(*made) : nullptr;
  }
};

std::string failure(const std::expected<std::vector<Committed>, FileTranscriptionError>& call) {
  return call ? "no failure" : call.error().description();
}

TEST_F(JobTest, CreationAndTheDeclaredLength) {
  const auto empty = Job::make(ASRWindowScheduler{}, models(), windows.function(), "k", 0, {}, {}, clock);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().as<FileTranscriptionError::windowing>()->error.is<ASRWindowingError::emptyAudio>());

  auto fresh = job(480000);
  EXPECT_EQ(fresh->audioResumeFromSample(), 0);
  EXPECT_EQ(fresh->resumedAtWindow(), 0);
  EXPECT_EQ(fresh->committedThrough().value, 0);
  EXPECT_EQ(fresh->committedThrough().timescale, 1000000);
  EXPECT_EQ(fresh->identity().transcriptionModel, "asr@sha256:aa");
  EXPECT_EQ(fresh->identity().alignmentModel, "al@sha256:bb");

  EXPECT_EQ(failure(fresh->append(audio(0, 480001))), "the job was declared 480000 samples long and has received 480001");
  EXPECT_EQ(failure(fresh->finish()), "the job was declared 480000 samples long but the audio ended after 480001");

  auto short_ = job(480000);
  ASSERT_TRUE(short_->append(audio(0, 160000)));
  EXPECT_EQ(failure(short_->finish()), "the job was declared 480000 samples long but the audio ended after 160000");
  EXPECT_EQ(failure(short_->append({})), "the job has finished");
  // A repeated finish checks the length again rather than failing as finished.
  EXPECT_EQ(failure(short_->finish()), "the job was declared 480000 samples long but the audio ended after 160000");

  // A declared 10 s file runs its one window as soon as all of it is there.
  auto tenSeconds = job(160000);
  const auto ran = tenSeconds->append(audio(0, 160000));
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->size(), 1u);
  EXPECT_TRUE(ran->front().window.isFinal);
  EXPECT_TRUE(tenSeconds->isComplete());
}

TEST_F(JobTest, AnUndeclaredStreamWaitsForASampleBeyondTheWindow) {
  auto stream = job(std::nullopt);
  EXPECT_TRUE(stream->append(audio(0, 20 * kSecond))->empty());
  EXPECT_EQ(windows.calls, 0);
  const auto first = stream->append(audio(20 * kSecond, 20 * kSecond + 1));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().window.index, 0);
  EXPECT_TRUE(first->front().window.retimed.empty());  // nothing was carried into the first window
  EXPECT_EQ(first->front().window.asrSeconds, 0.5);
  EXPECT_EQ(first->front().audioResumeFrom, stream->audioResumeFrom());

  auto nothing = job(std::nullopt);
  EXPECT_TRUE(nothing->finish().error().as<FileTranscriptionError::windowing>()->error.is<ASRWindowingError::emptyAudio>());
  // An unfinished job without words has an empty result; a complete one has no speech.
  EXPECT_TRUE(nothing->result()->words.empty());
  windows.speech = testing::ScriptedSpeech({});
  auto silent = job(kSecond * 3 / 2);
  ASSERT_TRUE(silent->append(audio(0, kSecond * 3 / 2)));
  ASSERT_TRUE(silent->finish());
  EXPECT_EQ(silent->result().error().description(), Qwen3RuntimeError(Qwen3RuntimeError::noSpeech{1.5}).description());
}

TEST_F(JobTest, CancellationAndHeldBackErrorsLoseNoWindow) {
  auto stream = job(std::nullopt);
  int asked = 0;
  stream->shouldContinue = [&] { return ++asked != 3; };
  const auto two = stream->append(audio(0, 60 * kSecond));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  const std::int64_t calls = windows.calls;
  const auto cancelled = stream->append({});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<FileTranscriptionError::cancelled>());
  stream->shouldContinue = [] { return true; };
  EXPECT_EQ(windows.calls, calls);
  const auto third = stream->append({});
  ASSERT_TRUE(third);
  ASSERT_FALSE(third->empty());
  EXPECT_EQ(third->front().window.index, 2);

  // A window failing after one committed in the same call: the committed one comes back first and
  // the failure with the next call, which runs nothing; the call after that retries the window.
  windows.failAt = windows.calls + 2;
  const auto before = stream->append(audio(60 * kSecond, 100 * kSecond));
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 1u);
  const std::int64_t failed = windows.calls;
  EXPECT_EQ(failure(stream->append({})), Qwen3RuntimeError(Qwen3RuntimeError::unknownToken{7}).description());
  EXPECT_EQ(windows.calls, failed);
  const auto retried = stream->append({});
  ASSERT_TRUE(retried);
  ASSERT_FALSE(retried->empty());
  EXPECT_EQ(retried->front().window.index, before->back().window.index + 1);
}

// Window records as far as both runs compute them (the checkpoint's time stamp is left out).
std::vector<Window> windowsOf(const std::vector<Committed>& committed) {
  std::vector<Window> out;
  for (const Committed& c : committed) out.push_back(c.window);
  return out;
}

TEST_F(JobTest, AResumedJobNeedsOnlyTheAudioFromItsCursor) {
  const std::int64_t total = 120 * kSecond;
  const std::vector<float> whole = audio(0, total);
  auto straight = job(total);
  auto all = straight->append(whole).value();
  const auto last = straight->finish().value();
  all.insert(all.end(), last.begin(), last.end());
  ASSERT_GT(all.size(), 5u);
  const Result expected = straight->result().value();

  for (const std::size_t stop : {std::size_t(1), all.size() / 2, all.size() - 1}) {
    const ASRTranscriptionCheckpoint& checkpoint = all[stop - 1].checkpoint;
    auto resumed = job(total, checkpoint);
    EXPECT_EQ(resumed->resumedAtWindow(), std::int64_t(stop));
    EXPECT_EQ(resumed->audioResumeFromSample(), checkpoint.resumeSampleOffset());
    EXPECT_EQ(resumed->receivedSampleCount(), resumed->audioResumeFromSample());
    const std::span<const float> rest = std::span(whole).subspan(size_t(resumed->audioResumeFromSample()));
    // Fed in uneven pieces, so that windows fall due in the middle of pieces and the buffer trims often.
    std::vector<Committed> later;
    for (std::size_t at = 0; at < rest.size(); at += 70001) {
      const auto piece = resumed->append(rest.subspan(at, std::min<std::size_t>(70001, rest.size() - at))).value();
      later.insert(later.end(), piece.begin(), piece.end());
    }
    const auto finished = resumed->finish().value();
    later.insert(later.end(), finished.begin(), finished.end());
    std::vector<Window> joined = windowsOf(std::vector(all.begin(), all.begin() + std::ptrdiff_t(stop)));
    for (Window& w : windowsOf(later)) joined.push_back(std::move(w));
    EXPECT_EQ(joined, windowsOf(all)) << "stopped after " << stop;
    Result result = resumed->result().value();
    EXPECT_EQ(result.resumedAtWindow, std::int64_t(stop));
    result.resumedAtWindow = 0;
    EXPECT_EQ(result, expected);
  }
  // Re-timed words: every window after a carried prefix times those words again.
  bool retimed = false;
  for (const Committed& c : all) retimed = retimed || !c.window.retimed.empty();
  EXPECT_TRUE(retimed);

  // Another job key: the checkpoint is not this job's, so it starts from the first sample.
  auto other = job(total, all[2].checkpoint, "job-2");
  EXPECT_EQ(other->audioResumeFromSample(), 0);
  EXPECT_EQ(other->resumedAtWindow(), 0);
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
