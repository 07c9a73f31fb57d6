// The file transcription job engine over the tiny random-weight transcriber and aligner packs: runs,
// commits and their checkpoints, a resumed run, the model cache across runs, towers and releases, and
// the aligner's idle unload on a clock the test advances.
#include "link/jobs/file_transcription_job_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "engine/file_transcription/testing/tiny_models.h"
#include "engine/file_transcription/transcription_checkpoint.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/async/serial_queue.h"
#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::link {
namespace {

namespace FT = engine::FileTranscription;
using engine::MLXPackStore::testing::run;
using platform::async::Async;

std::vector<float> noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  std::vector<float> samples(count);
  for (auto& sample : samples) sample = normal(random);
  return samples;
}

FileJobSetup setup(std::optional<std::int64_t> total, std::optional<std::vector<std::uint8_t>> checkpoint = std::nullopt) {
  return {.job = protocol::JobID{*platform::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
          .totalSamples = total,
          .checkpoint = std::move(checkpoint),
          .shouldContinue = [] { return true; },
          .preempted = [](bool) {}};
}

class FileTranscriptionJobEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("job-engine");
    FT::testing::writeTranscriberPack(folder_->path() / "asr");
    FT::testing::writeAlignerPack(folder_->path() / "aligner");
    auto loaded = FT::Models::loadTranscriber({folder_->path() / "asr", "tiny-asr", "Tiny", std::nullopt});
    ASSERT_TRUE(loaded) << loaded.error().description();
    model_ = new engine::LoadedModel(loaded->model());
  }
  static void TearDownTestSuite() {
    delete model_;
    delete folder_;
  }
  // A recogniser over the tiny towers, as the speech engine would hold it (with a quantization record,
  // as a pack's has); each call makes another object over the same towers.
  static std::shared_ptr<engine::OfflineASR> recogniser() {
    auto asr = engine::OfflineASR::make(model_->decoder, model_->encoder, engine::DecoderQuantization{}, std::nullopt,
                                        folder_->path() / "asr" / "vocab.json");
    EXPECT_TRUE(asr);
    return *asr;
  }

  void SetUp() override {
    towers = recogniser();
    engine = FileTranscriptionJobEngine::make({
        .towers = [this]() -> Async<std::expected<FileTranscriptionJobEngine::Towers, std::string>> {
          co_return FileTranscriptionJobEngine::Towers{towers, {folder_->path() / "asr", "tiny-asr", "Tiny", std::nullopt}};
        },
        .aligner = [this]() -> Async<std::expected<FT::ModelSource, std::string>> {
          alignerAsks += 1;
          co_return FT::ModelSource{folder_->path() / "aligner", "mlx-aligner-q8", "Aligner", std::nullopt};
        },
        .gate = gate,
        .serverBuild = "1.0 (7)",
        .log = [this](const std::string& line) {
          std::lock_guard lock(mutex);
          lines.push_back(line);
        },
        .clock = clock});
  }
  void TearDown() override {
    engine->stop();
    engine.reset();
  }
  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(mutex);
    return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
  }
  std::shared_ptr<FileJobRun> makeRun(FileJobSetup with) {
    auto made = run(engine->makeRun(std::move(with)));
    EXPECT_TRUE(made) << made.error().message;
    return made ? *made : nullptr;
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline engine::LoadedModel* model_ = nullptr;
  platform::ManualClock clock;
  engine::ModelGate gate{clock};
  std::shared_ptr<engine::OfflineASR> towers;
  int alignerAsks = 0;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<FileTranscriptionJobEngine> engine;
};

// The same run asking for no timed words, as plain text does.
FileJobSetup untimed(FileJobSetup with) {
  with.request.words = protocol::JobWords::none;
  return with;
}

// A run without its models fails with what is missing, every missing one in one answer, and loads
// nothing; a run that wants no timed words needs no aligner and never asks for one.
TEST_F(FileTranscriptionJobEngineTest, AMissingModelIsSaidAtOnceWithTheOtherOne) {
  struct Case {
    bool speech, aligner;
    protocol::JobWords words;
    std::string said;  // empty: the run is made
  };
  using enum protocol::JobWords;
  for (const Case& c : {Case{false, true, aligned, "no speech model"}, Case{true, false, aligned, "no aligner"},
                        Case{false, false, aligned, "no speech model; no aligner"}, Case{true, false, none, ""},
                        Case{false, false, none, "no speech model"}}) {
    int asked = 0;
    auto missing = FileTranscriptionJobEngine::make({
        .towers = [&]() -> Async<std::expected<FileTranscriptionJobEngine::Towers, std::string>> {
          if (!c.speech) co_return std::unexpected(std::string("no speech model"));
          co_return FileTranscriptionJobEngine::Towers{towers, {folder_->path() / "asr", "tiny-asr", "Tiny", std::nullopt}};
        },
        .aligner = [&]() -> Async<std::expected<FT::ModelSource, std::string>> {
          asked += 1;
          if (!c.aligner) co_return std::unexpected(std::string("no aligner"));
          co_return FT::ModelSource{folder_->path() / "aligner", std::nullopt, std::nullopt, std::nullopt};
        },
        .gate = gate,
        .serverBuild = "1.0 (7)",
        .clock = clock});
    FileJobSetup with = setup(16000);
    with.request.words = c.words;
    auto made = run(missing->makeRun(std::move(with)));
    if (c.said.empty()) {
      ASSERT_TRUE(made) << made.error().message;
      (*made)->close();
    } else {
      ASSERT_FALSE(made) << c.said;
      EXPECT_EQ(made.error().message, c.said);
      EXPECT_FALSE(made.error().cancelled);
    }
    EXPECT_EQ(asked, c.words == aligned ? 1 : 0) << c.said;
    EXPECT_FALSE(missing->alignerLoaded());
    missing->stop();
  }
}

TEST_F(FileTranscriptionJobEngineTest, ARunCommitsItsWindowsAndAResumedRunGivesTheSameLaterWindows) {
  const auto audio = noise(45 * 16000, 7);
  auto straight = makeRun(setup(std::int64_t(audio.size())));
  ASSERT_TRUE(straight);
  EXPECT_EQ(straight->resumedAtWindow(), 0);
  const auto provenance = straight->provenance();
  ASSERT_EQ(provenance.models.size(), 2u);
  EXPECT_EQ(provenance.models[0].role, protocol::ModelProvenance::Role::transcription);
  EXPECT_EQ(provenance.models[0].packID, "tiny-asr");
  EXPECT_EQ(provenance.models[1].role, protocol::ModelProvenance::Role::alignment);
  EXPECT_EQ(provenance.serverBuild, "1.0 (7)");
  EXPECT_TRUE(provenance.engineBuild.starts_with("MLXQwen3 FileTranscription (tamsel-file-transcription/"));
  EXPECT_FALSE(provenance.windowingPolicy.empty());

  std::vector<FileJobCommit> commits;
  for (std::size_t at = 0; at < audio.size(); at += 16000) {
    auto appended = straight->append(std::span(audio).subspan(at, std::min<std::size_t>(16000, audio.size() - at)));
    ASSERT_TRUE(appended) << appended.error().message;
    commits.insert(commits.end(), appended->begin(), appended->end());
  }
  auto finished = straight->finish();
  ASSERT_TRUE(finished) << finished.error().message;
  commits.insert(commits.end(), finished->begin(), finished->end());
  EXPECT_TRUE(straight->isComplete());
  ASSERT_GE(commits.size(), 3u);
  for (std::size_t i = 0; i < commits.size(); ++i) {
    EXPECT_EQ(commits[i].window.index, i);
    const std::string text(commits[i].checkpoint.begin(), commits[i].checkpoint.end());
    const auto checkpoint = protocol::decodeText<FT::ASRTranscriptionCheckpoint>(text);
    ASSERT_TRUE(checkpoint) << text;
    // Sorted-key JSON: the document is what the checkpoint encodes to.
    EXPECT_EQ(checkpoint->encoded(), text);
    EXPECT_EQ(commits[i].audioResumeFromSample, checkpoint->resumeSampleOffset());
  }
  EXPECT_EQ(count("JOBS engine: 6F9619FF-8B86-D011-B42D-00C04FC964FF window 0 0.0–20.0 s asr "), 1u);
  straight->close();

  // Resumed after its first window, a run needs the audio from that window's resume sample and
  // commits the same later windows.
  auto resumed = makeRun(setup(std::int64_t(audio.size()), commits[0].checkpoint));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->resumedAtWindow(), 1);
  EXPECT_EQ(resumed->audioResumeFromSample(), commits[0].audioResumeFromSample);
  EXPECT_EQ(resumed->provenance(), provenance);
  auto later = resumed->append(std::span(audio).subspan(static_cast<std::size_t>(resumed->audioResumeFromSample())));
  ASSERT_TRUE(later) << later.error().message;
  auto rest = resumed->finish();
  ASSERT_TRUE(rest);
  later->insert(later->end(), rest->begin(), rest->end());
  ASSERT_EQ(later->size(), commits.size() - 1);
  for (std::size_t i = 0; i < later->size(); ++i) {
    EXPECT_EQ((*later)[i].window, commits[i + 1].window);
    EXPECT_EQ((*later)[i].audioResumeFromSample, commits[i + 1].audioResumeFromSample);
  }
  resumed->close();
  // Both runs shared one transcriber and one aligner.
  EXPECT_EQ(count("JOBS engine: transcriber on the loaded towers tiny-asr@sha256:"), 1u);
  EXPECT_EQ(count("JOBS engine: aligner mlx-aligner-q8@sha256:"), 1u);
  EXPECT_EQ(alignerAsks, 1);
}

// A run that wants no timed words, over more audio than a window, runs on the transcriber alone: its
// windows join end to end, each with its text, and the aligner is neither asked for nor loaded.
TEST_F(FileTranscriptionJobEngineTest, AnUntimedRunTranscribesWithoutTheAligner) {
  const auto audio = noise(45 * 16000, 7);
  auto text = makeRun(untimed(setup(std::int64_t(audio.size()))));
  ASSERT_TRUE(text);
  const auto provenance = text->provenance();
  ASSERT_EQ(provenance.models.size(), 1u);
  EXPECT_EQ(provenance.models[0].role, protocol::ModelProvenance::Role::transcription);
  auto commits = text->append(audio);
  ASSERT_TRUE(commits) << commits.error().message;
  auto rest = text->finish();
  ASSERT_TRUE(rest) << rest.error().message;
  commits->insert(commits->end(), rest->begin(), rest->end());
  EXPECT_TRUE(text->isComplete());
  ASSERT_GE(commits->size(), 3u);
  for (std::size_t i = 0; i < commits->size(); ++i) {
    const auto& window = (*commits)[i].window;
    EXPECT_FALSE(window.text.empty()) << "window " << i;
    if (i > 0) {
      EXPECT_EQ(window.range.start, (*commits)[i - 1].committedThrough) << "window " << i;
    }
  }
  text->close();
  EXPECT_EQ(alignerAsks, 0);
  EXPECT_FALSE(engine->alignerLoaded());
  EXPECT_EQ(count("JOBS engine: aligner "), 0u);
}

// A run told to stop (a pause, a cancel, a pack swap) says so as a cancellation, which the manager
// settles, not as a failure that would end the job.
TEST_F(FileTranscriptionJobEngineTest, AStoppedRunReportsACancellationNotAFailure) {
  std::atomic<bool> go{true};
  auto with = setup(std::int64_t(30 * 16000));
  with.shouldContinue = [&go] { return go.load(); };
  auto stopped = makeRun(std::move(with));
  ASSERT_TRUE(stopped);
  go = false;
  const auto audio = noise(30 * 16000, 3);
  auto appended = stopped->append(audio);
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().cancelled);
  EXPECT_EQ(appended.error().message, "cancelled");
  stopped->close();
}

// The models load on the pool; the caller (the job manager's actor) carries on on its own executor.
TEST_F(FileTranscriptionJobEngineTest, AFirstRunComesBackToTheCallersExecutor) {
  platform::SerialQueue actor("job engine test");
  bool onActor = false;
  auto made = platform::async::spawn(actor.executor(), [&]() -> Async<void> {
    auto run = co_await engine->makeRun(setup(std::nullopt));
    onActor = actor.isCurrent();
    if (run) (*run)->close();
  });
  made.wait();
  EXPECT_TRUE(onActor);
  EXPECT_EQ(count("JOBS engine: transcriber on the loaded towers "), 1u);  // it did load on the pool
}

TEST_F(FileTranscriptionJobEngineTest, NewTowersARebuiltTranscriberAndAReleaseDropsIt) {
  makeRun(setup(std::nullopt))->close();
  makeRun(setup(std::nullopt))->close();
  EXPECT_EQ(count("JOBS engine: transcriber on the loaded towers "), 1u);
  towers = recogniser();  // the speech engine swapped packs: another recogniser object
  makeRun(setup(std::nullopt))->close();
  EXPECT_EQ(count("JOBS engine: transcriber on the loaded towers "), 2u);
  engine->releaseModel();
  EXPECT_FALSE(engine->transcriberLoaded());
  EXPECT_TRUE(engine->alignerLoaded());
  EXPECT_EQ(count("JOBS engine: transcriber on the old towers dropped (the app is swapping packs)"), 1u);
  engine->releaseModel();  // nothing held: nothing said
  EXPECT_EQ(count("JOBS engine: transcriber on the old towers dropped"), 1u);
  EXPECT_EQ(count("JOBS engine: aligner "), 1u);
}

TEST_F(FileTranscriptionJobEngineTest, ClosingCountsOnceAndABadCheckpointKeepsTheModels) {
  auto first = makeRun(setup(std::nullopt));
  auto second = makeRun(setup(std::nullopt));
  EXPECT_EQ(engine->activeRuns(), 2);
  first->close();
  first->close();
  first.reset();  // destruction closes again: counted once
  EXPECT_EQ(engine->activeRuns(), 1);

  const std::string broken = "{\"kind\":";
  auto refused = run(engine->makeRun(setup(std::nullopt, std::vector<std::uint8_t>(broken.begin(), broken.end()))));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("the job's checkpoint does not decode")) << refused.error().message;
  EXPECT_EQ(engine->activeRuns(), 1);
  EXPECT_TRUE(engine->alignerLoaded());
  EXPECT_TRUE(engine->transcriberLoaded());
  // Closed, not dropped: the task that made the run may still hold its copy for a moment.
  second->close();
  EXPECT_EQ(engine->activeRuns(), 0);
}

TEST_F(FileTranscriptionJobEngineTest, TheAlignerGoesIdleAfterTheLastRunNotTheFirst) {
  // Each close's wait is armed on the clock by a task of its own.
  const auto waitForWakes = [&](std::size_t wakes) {
    for (int i = 0; i < 20000 && clock.pendingWakes() != wakes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(clock.pendingWakes(), wakes);
  };
  makeRun(setup(std::nullopt))->close();  // closed at t
  waitForWakes(1);
  clock.advance(std::chrono::seconds(100));
  makeRun(setup(std::nullopt))->close();  // closed at t + 100 s
  waitForWakes(2);
  clock.advance(std::chrono::seconds(500));
  // The first close's wait has ended at t + 600 s and leaves the models alone.
  waitForWakes(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(engine->alignerLoaded());
  clock.advance(std::chrono::seconds(100));
  engine->waitForIdleTasks();
  EXPECT_FALSE(engine->alignerLoaded());
  EXPECT_FALSE(engine->transcriberLoaded());
  EXPECT_EQ(count("JOBS engine: aligner unloaded (no job for 600.0 seconds)"), 1u);
  // The next run loads the aligner again.
  makeRun(setup(std::nullopt))->close();
  EXPECT_EQ(alignerAsks, 2);
  EXPECT_TRUE(engine->alignerLoaded());
}

TEST_F(FileTranscriptionJobEngineTest, AWindowWaitsForAnOpenDictationAndSaysItWasPreempted) {
  std::mutex seen;
  std::vector<bool> preempted;
  auto with = setup(std::int64_t(25 * 16000));
  with.preempted = [&](bool on) {
    std::lock_guard lock(seen);
    preempted.push_back(on);
  };
  auto job = makeRun(std::move(with));
  ASSERT_TRUE(job);
  gate.beginInteractive();  // a dictation is open: the window's model calls wait for it
  std::expected<std::vector<FileJobCommit>, FileJobEngineError> appended;
  std::thread feeding([&] { appended = job->append(noise(25 * 16000, 3)); });
  for (int i = 0; i < 20000 && gate.backgroundWaiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(gate.backgroundWaiting(), 1);
  {
    std::lock_guard lock(seen);
    EXPECT_EQ(preempted, std::vector<bool>{true});
  }
  gate.endInteractive();
  feeding.join();
  ASSERT_TRUE(appended) << appended.error().message;
  EXPECT_FALSE(appended->empty());
  std::lock_guard lock(seen);
  ASSERT_GE(preempted.size(), 2u);
  EXPECT_EQ(preempted[1], false);
}

TEST(FileTranscriptionJobEngineResumeSample, SecondsTimesTheRateRoundedHalvesAway) {
  const std::pair<FT::MediaTime, std::int64_t> cases[] = {
      {FT::MediaTime(5, 2), 40000},     // 2.5 s
      {FT::MediaTime(3, 32000), 2},     // exactly 1.5 samples
      {FT::MediaTime(1, 32000), 1},     // exactly half a sample
      {FT::MediaTime(0, 1000), 0},
      {FT::MediaTime(12345, 1000), 197520},
  };
  for (const auto& [time, sample] : cases) EXPECT_EQ(FileTranscriptionJobEngine::resumeSample(time), sample) << time.value;
}

}  // namespace
}  // namespace tamsel::link
