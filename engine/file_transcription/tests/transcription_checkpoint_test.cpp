#include "engine/file_transcription/transcription_checkpoint.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/file_transcription/testing/scripted_speech.h"
#include "engine/file_transcription/windowing_policy_identity.h"
#include "platform/base/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

using testing::kRate;
constexpr std::int64_t kTenMinutes = 600 * 16000;

// A job key with a solidus, which the plain writer leaves unescaped.
ASRTranscriptionIdentity identityOf(const ASRWindowScheduler& scheduler, std::optional<std::int64_t> total) {
  return testing::jobIdentity("job-1/part", scheduler, total);
}

ASRTranscriptionCheckpoint checkpointOf(const ASRTranscriptionIdentity& identity, ASRWindowSchedulerState state) {
  return {1, std::string(ASRTranscriptionCheckpoint::currentKind), identity, std::move(state), "2025-03-01T09:30:05Z"};
}

std::string readAll(const std::filesystem::path& file) { return platform::readFileText(file, platform::file_limits::table).value_or("<unreadable>"); }

std::string commandOutput(const std::vector<std::string>& argv) {
  auto run = platform::testing::runProgram(argv);
  EXPECT_EQ(run.status, 0) << argv[0];
  return run.output;
}

// Every state of an uninterrupted scripted run of ten minutes, the initial one first.
struct ScriptedRun {
  ASRWindowScheduler scheduler;
  std::vector<testing::ScriptWord> script = testing::ScriptedSpeech::generate(600, 11);
  std::vector<ASRWindowSchedulerState> states{ASRWindowSchedulerState::initial()};
  ASRWindowedTranscript transcript;

  ScriptedRun() { transcript = resume(states.front(), &states); }

  // The rest of the run from `from`, every state after it appended to `seen`.
  ASRWindowedTranscript resume(const ASRWindowSchedulerState& from, std::vector<ASRWindowSchedulerState>* seen = nullptr) const {
    platform::ManualClock clock;
    const testing::ScriptedSpeech speech(script, &clock, 0.75);
    auto keep = [&](const ASRWindowSchedulerState& state) -> std::expected<void, ASRWindowingError> {
      if (seen) seen->push_back(state);
      return {};
    };
    auto run = scheduler.run(kTenMinutes, kRate, from, keep, speech, clock);
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().description());
    return run.value_or(ASRWindowedTranscript{});
  }
};

TEST(WindowingPolicyIdentity, IsTheDigestOfTheVersionAndTheConstants) {
  const ASRWindowScheduler scheduler;
  EXPECT_EQ(WindowingPolicyIdentity::constants(scheduler),
            "window_seconds=20.0\nredecoded_tail_tokens=8\nforced_teacher_prefix_tokens=16\n"
            "silent_window_stride_seconds=15.0\nminimum_mean_advance_seconds=1.0\nminimum_window_seconds=0.1\n"
            "cursor_timescale=1000\nasr_maximum_input_seconds=1200.0\nasr_minimum_input_samples=8000\n"
            "asr_maximum_new_tokens=512\nasr_maximum_header_tokens=8\naligner_maximum_input_seconds=180.0\n");
  const std::string line = WindowingPolicyIdentity::identity(scheduler);
  EXPECT_EQ(line.size(), 114u);
  EXPECT_EQ(line.rfind("tamsel-file-transcription/qwen3-two-tail/1 sha256:", 0), 0u);

  platform::testing::TempFolder folder("policy");
  const auto hashed = folder.path() / "policy.txt";
  std::ofstream(hashed) << WindowingPolicyIdentity::version << "\n" << WindowingPolicyIdentity::constants(scheduler);
  const std::string sum = commandOutput({"sha256sum", hashed.string()});
  EXPECT_EQ(line.substr(line.size() - 64), sum.substr(0, 64));

  EXPECT_EQ(WindowingPolicyIdentity::identity(ASRWindowScheduler{}), line);
  const std::vector<ASRWindowScheduler> changed = {
      {15, 8, 16, 15, 1}, {20, 7, 16, 15, 1}, {20, 8, 12, 15, 1}, {20, 8, 16, 14.5, 1}, {20, 8, 16, 15, 0.5}};
  for (const auto& other : changed) {
    const std::string otherLine = WindowingPolicyIdentity::identity(other);
    EXPECT_EQ(otherLine.size(), 114u);
    EXPECT_NE(otherLine.substr(50), line.substr(50)) << WindowingPolicyIdentity::constants(other);
  }
}

// A checkpoint of the scripted run written to a private folder.
class CheckpointFile : public ::testing::Test {
 protected:
  ASRTranscriptionCheckpoint writeCheckpoint(std::size_t window) {
    ASRTranscriptionCheckpoint checkpoint = checkpointOf(identityOf(run.scheduler, kTenMinutes), run.states[window]);
    EXPECT_TRUE(checkpoint.write(file).has_value());
    return checkpoint;
  }

  ScriptedRun run;
  platform::testing::TempFolder folder{"checkpoint"};
  std::filesystem::path file = folder.path() / "job.checkpoint.json";
};

TEST_F(CheckpointFile, WritesSortedCompactJSONThatJqAgreesWith) {
  const ASRTranscriptionCheckpoint checkpoint = writeCheckpoint(5);
  const std::string written = readAll(file);
  EXPECT_EQ(written + "\n", commandOutput({"jq", "-cS", ".", file.string()}));
  EXPECT_EQ(written.back(), '}');
  EXPECT_EQ(written.rfind(R"({"identity":{"alignmentModel":)", 0), 0u);
  // The top-level keys in byte order, the solidus as it stands.
  std::size_t at = 0;
  for (const char* key : {R"("identity":)", R"("kind":)", R"("schemaVersion":1)", R"("state":)", R"("updatedAt":)"}) {
    const std::size_t found = written.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_NE(written.find(R"("jobKey":"job-1/part")"), std::string::npos);
  EXPECT_NE(written.find(R"("sampleRate":16000,)"), std::string::npos);
  EXPECT_NE(written.find(R"("windowing":{"forcedTeacherPrefixTokens":16,"redecodedTailTokens":8,"silentWindowStrideSeconds":15,"windowSeconds":20})"),
            std::string::npos);
  EXPECT_NE(written.find(R"("updatedAt":"2025-03-01T09:30:05Z"})"), std::string::npos);

  auto loaded = ASRTranscriptionCheckpoint::load(file);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, checkpoint);
  // Readers take an escaped solidus and floats written with a fraction too.
  std::string escaped = written;
  escaped.replace(escaped.find("job-1/part"), 10, R"(job-1\/part)");
  escaped.replace(escaped.find(R"("sampleRate":16000)"), 18, R"("sampleRate":16000.0)");
  std::ofstream(file) << escaped;
  loaded = ASRTranscriptionCheckpoint::load(file);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, checkpoint);
}

TEST(TranscriptionCheckpoint, LoadGivesNothingForAnythingButACheckpoint) {
  ScriptedRun run;
  const ASRTranscriptionCheckpoint checkpoint = checkpointOf(identityOf(run.scheduler, std::nullopt), run.states[3]);
  const std::string document = checkpoint.encoded().value();
  platform::testing::TempFolder folder("checkpoint-load");
  const auto file = folder.path() / "c.json";
  auto loadText = [&](const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
    return ASRTranscriptionCheckpoint::load(file);
  };
  EXPECT_FALSE(ASRTranscriptionCheckpoint::load(folder.path() / "missing.json"));
  EXPECT_FALSE(ASRTranscriptionCheckpoint::load(folder.path()));  // a folder
  EXPECT_FALSE(loadText(document.substr(0, document.size() / 2)));
  EXPECT_FALSE(loadText("not json"));
  EXPECT_FALSE(loadText(""));
  std::string otherKind = document;
  otherKind.replace(otherKind.find("checkpoint.v1"), 13, "checkpoint.v2");
  EXPECT_FALSE(loadText(otherKind));
  std::string badTimescale = document;
  badTimescale.replace(badTimescale.find(R"("timescale":16000)"), 17, R"("timescale":0)");
  EXPECT_FALSE(loadText(badTimescale));
  std::string tooManyCarried = document;
  const auto prefixAt = tooManyCarried.find(R"("prefixWordCount":)");
  tooManyCarried.replace(prefixAt, tooManyCarried.find(',', prefixAt) - prefixAt, R"("prefixWordCount":100000)");
  EXPECT_FALSE(loadText(tooManyCarried));

  // The schema version is not checked; an identity without a declared length stays without one.
  std::string version7 = document;
  version7.replace(version7.find(R"("schemaVersion":1)"), 17, R"("schemaVersion":7)");
  auto loaded = loadText(version7);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->schemaVersion, 7);
  EXPECT_EQ(document.find("totalSampleCount"), std::string::npos);
  EXPECT_FALSE(loaded->identity.totalSampleCount.has_value());
  EXPECT_FALSE(loaded->identity.totalSeconds().has_value());
}

TEST_F(CheckpointFile, AFailedWriteReportsAndKeepsThePreviousFile) {
  const ASRTranscriptionCheckpoint first = writeCheckpoint(2);
  const std::string before = readAll(file);

  ASRTranscriptionCheckpoint nan = checkpointOf(first.identity, run.states[6]);
  nan.state.windows[1].inferenceSeconds = std::numeric_limits<double>::quiet_NaN();
  auto refused = nan.write(file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<platform::JSONWriteError>(refused.error())) << describe(refused.error());

  // A file-system failure (root writes into a read-only folder, so the file size limit stands in for it).
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = checkpointOf(first.identity, run.states[6]).write(file);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(failed.error()));
  EXPECT_NE(describe(failed.error()).find("File too large"), std::string::npos) << describe(failed.error());

  auto missingFolder = first.write(folder.path() / "gone" / "job.json");
  ASSERT_FALSE(missingFolder.has_value());
  EXPECT_NE(describe(missingFolder.error()).find("No such file or directory"), std::string::npos);

  EXPECT_EQ(readAll(file), before);
  // Nothing left beside it either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(TranscriptionCheckpoint, ResumesOnlyAMatchingIdentity) {
  ScriptedRun run;
  const ASRWindowSchedulerState& state = run.states[4];
  const ASRTranscriptionIdentity job = identityOf(run.scheduler, kTenMinutes);
  const auto initial = ASRWindowSchedulerState::initial();
  using ASRCheckpointedWindowRun::startingState;

  EXPECT_EQ(startingState(job, std::nullopt), initial);
  EXPECT_EQ(startingState(job, checkpointOf(job, state)), state);

  std::vector<ASRTranscriptionIdentity> others(8, job);
  others[0].totalSampleCount = std::nullopt;
  others[1].totalSampleCount = kTenMinutes + 1;
  const ASRWindowScheduler fifteen{15, 8, 16, 15, 1};
  others[2].windowingPolicy = WindowingPolicyIdentity::identity(fifteen);
  others[3].jobKey = "job-2";
  others[4].transcriptionModel = "none";
  others[5].alignmentModel = "none";
  others[6].windowing.trailingMarginWordCount = 0;
  others[7].sampleRate = 16000.5;
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_EQ(startingState(job, checkpointOf(others[i], state)), initial) << i;
    EXPECT_EQ(startingState(others[i], checkpointOf(job, state)), initial) << i;
  }
  // Handed over directly, kind, version and time are not looked at.
  ASRTranscriptionCheckpoint foreign = checkpointOf(job, state);
  foreign.kind = "something.else";
  foreign.schemaVersion = 7;
  foreign.updatedAt = "yesterday";
  EXPECT_EQ(startingState(job, foreign), state);
}

TEST(TranscriptionCheckpoint, ComputedValues) {
  ASRTranscriptionCheckpoint checkpoint = checkpointOf(identityOf(ASRWindowScheduler{}, 320000), {});
  checkpoint.state.cursorTicks = 1234;
  EXPECT_EQ(checkpoint.resumeSampleOffset(), 19744);
  checkpoint.state.cursorTicks = 0;
  EXPECT_EQ(checkpoint.resumeSampleOffset(), 0);
  EXPECT_EQ(checkpoint.identity.totalSeconds(), 20.0);
  checkpoint.identity.sampleRate = 0;
  EXPECT_FALSE(checkpoint.identity.totalSeconds().has_value());

  using namespace std::chrono;
  const sys_seconds time = sys_days{year{2025} / March / 1} + hours{9} + minutes{30} + seconds{5};
  EXPECT_EQ(ASRTranscriptionCheckpoint::timestamp(time + milliseconds{999}), "2025-03-01T09:30:05Z");
}

// A run stopped after any window, checkpointed, read back and resumed gives what the run that never
// stopped gave: the same windows (inference times included) and the same words.
TEST(TranscriptionCheckpoint, AResumedRunEqualsTheUninterruptedOneFromEveryWindow) {
  ScriptedRun run;
  ASSERT_TRUE(run.states.back().isComplete);
  ASSERT_GT(run.states.size(), 30u);
  const ASRTranscriptionIdentity job = identityOf(run.scheduler, kTenMinutes);
  platform::testing::TempFolder folder("checkpoint-resume");
  const auto file = folder.path() / "job.json";
  for (std::size_t k = 0; k + 1 < run.states.size(); ++k) {
    ASSERT_TRUE(checkpointOf(job, run.states[k]).write(file).has_value());
    const ASRWindowSchedulerState start = ASRCheckpointedWindowRun::startingState(job, ASRTranscriptionCheckpoint::load(file));
    ASSERT_EQ(start, run.states[k]) << "after window " << k;
    const ASRWindowedTranscript resumed = run.resume(start);
    ASSERT_EQ(resumed, run.transcript) << "resumed after window " << k;
  }
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
