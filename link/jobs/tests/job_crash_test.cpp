// Crash safety: a manager in a process of its own (this test program, run again as the helper
// below) is killed with SIGKILL at random moments while it decodes and runs a three-minute spoken
// file, and started again each time. No job may be skipped, the window file must hold exactly the
// committed windows after loading, and the finished transcript must equal an uninterrupted run's.
#include <csignal>
#include <random>
#include <thread>

#include <gmock/gmock.h>

#include "link/jobs/tests/job_rig.h"
#include "platform/base/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"

namespace tamsel::link {
namespace {

namespace fs = std::filesystem;
constexpr const char* kRootVariable = "TAMSEL_JOB_KILL_ROOT";

// The helper: runs the manager over the store until its one job has ended, then prints "done".
TEST(JobCrashSafety, Helper) {
  const char* root = std::getenv(kRootVariable);
  if (!root) GTEST_SKIP() << "run by AKilledManagerLosesNothing";
  auto engine = std::make_shared<testing::ScriptedJobEngine>(16000);
  auto log = std::make_shared<testing::JobLog>();
  auto manager = FileJobManager::make(fs::path(root), engine, [log](const std::string& line) { (*log)(line); },
                                      platform::Clock::monotonic());
  ASSERT_TRUE(manager);
  auto allEnded = [&] {
    auto records = testing::await((*manager)->records());
    return std::ranges::all_of(records, [](const FileJobRecord& r) {
      return hasEnded(r.state) || r.state.value.is<protocol::JobState::Failed>();
    });
  };
  bool ended = false;
  for (int i = 0; i < 1200 && !(ended = allEnded()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  testing::await((*manager)->stop());
  ASSERT_TRUE(ended);
  std::printf("done\n");
  std::fflush(stdout);
}

struct Seeded {
  fs::path root;
  protocol::JobID job;
};

Seeded seed(const fs::path& root, const fs::path& audio) {
  auto store = FileJobStore::open(root, {});
  EXPECT_TRUE(store);
  FileJobRecord record = testing::jobRecord({protocol::JobState::Queued{}}, testing::pathSource(audio.string()),
                                            "local/T/app", 1000);
  EXPECT_TRUE(store->create(record));
  return {root, record.id};
}

platform::testing::RunningProgram startHelper(const fs::path& root) {
  return platform::testing::startProgram(
      platform::testing::tiedToThisProcess({fs::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=JobCrashSafety.Helper"}),
      {std::string(kRootVariable) + "=" + root.string()});
}

// The store as a restarted manager would load it, checked; the windows committed so far.
std::vector<protocol::WindowResult> checkedLoad(const Seeded& seeded, bool& finished) {
  auto store = *FileJobStore::open(seeded.root, {});
  std::vector<std::string> skipped;  // trimming an uncounted window line is expected; skipping a job is not
  auto loaded = store.loadAll([&](std::string_view line) {
    if (line.find(" skipped ") != std::string_view::npos) skipped.emplace_back(line);
  });
  EXPECT_THAT(skipped, ::testing::IsEmpty());
  EXPECT_EQ(loaded.size(), 1u);
  if (loaded.empty()) return {};
  const FileJobRecord& record = loaded[0].record;
  const auto lines = platform::readFileText(store.root() / record.id.description() / "windows.jsonl", platform::file_limits::table).value_or("");
  EXPECT_EQ(std::ranges::count(lines, '\n'), record.windowsCommitted);
  auto windows = store.windows(record.id, std::nullopt, record.windowsCommitted);
  EXPECT_TRUE(windows);
  if (!windows) return {};
  for (std::uint32_t i = 0; i < windows->size(); ++i) EXPECT_EQ((*windows)[i].index, i);
  finished = record.state == protocol::JobState{protocol::JobState::Finished{}};
  EXPECT_FALSE(record.state.value.is<protocol::JobState::Failed>()) << stateText(record.state);
  return *windows;
}

void runToTheEnd(const Seeded& seeded) {
  auto finished = platform::testing::finishProgram(startHelper(seeded.root));
  EXPECT_THAT(finished.output, ::testing::HasSubstr("done"));
}

TEST(JobCrashSafety, AKilledManagerLosesNothing) {
  platform::testing::TempFolder temp{"jobkill"};
  const fs::path phrase = temp.path() / "phrase.wav", talk = temp.path() / "talk.wav";
  platform::testing::runCommand("espeak-ng -w '" + phrase.string() +
                                "' 'The quick brown fox jumps over the lazy dog while the committee reviews the "
                                "quarterly figures and the weather turns cold over the northern hills.'");
  platform::testing::runCommand("sox '" + phrase.string() + "' '" + talk.string() + "' repeat 23");  // about 3 minutes

  const Seeded calm = seed(temp.path() / "calm", talk);
  runToTheEnd(calm);
  bool finished = false;
  const auto expected = checkedLoad(calm, finished);
  ASSERT_TRUE(finished);
  ASSERT_GT(expected.size(), 170u);

  const Seeded killed = seed(temp.path() / "killed", talk);
  std::mt19937 random(120);
  std::vector<std::size_t> committedAtKills;
  finished = false;
  for (int round = 0; round < 8 && !finished; ++round) {
    auto helper = startHelper(killed.root);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 600)(random)));
    platform::testing::stopProgram(helper);
    committedAtKills.push_back(checkedLoad(killed, finished).size());
  }
  runToTheEnd(killed);
  const auto windows = checkedLoad(killed, finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(windows, expected) << "windows committed at the kills: " << ::testing::PrintToString(committedAtKills);
}

}  // namespace
}  // namespace tamsel::link
