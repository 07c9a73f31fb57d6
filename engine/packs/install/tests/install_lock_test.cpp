#include "engine/packs/install/install_lock.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/packs/registry/pack_registry.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::MLXPackStore {
namespace {

using namespace std::chrono_literals;
using platform::async::Task;
using LockResult = std::expected<std::shared_ptr<InstallLock>, Error>;

class InstallLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLog([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
  }
  void TearDown() override { setLog(nullptr); }

  Task<LockResult> waiter(InstallLock::Waiting waiting = {}) {
    return platform::async::spawn(platform::async::Executor::pool(),
                                  InstallLock::acquire(dir, 20, std::move(waiting), clock));
  }
  std::shared_ptr<InstallLock> hold() {
    auto held = testing::run(InstallLock::acquire(dir, 20, {}, clock));
    EXPECT_TRUE(held);
    return held ? std::move(*held) : nullptr;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::string progressText() { return testing::readAll(dir / ".progress"); }

  platform::testing::TempFolder folder{"install-lock"};
  std::filesystem::path dir = folder.path();
  platform::ManualClock clock;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(InstallLockTest, AFreeFolderIsHeldAtOnceAndReleasedWithItsLockFileKept) {
  auto lock = hold();
  ASSERT_TRUE(lock);
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / ".progress"));
  lock->report(5, 10);
  EXPECT_EQ(progressText(), "5 10");
  EXPECT_EQ(std::filesystem::status(dir / ".lock").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  lock->release();
  EXPECT_TRUE(std::filesystem::exists(dir / ".lock"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".progress"));
  EXPECT_TRUE(hold()) << "the lock file is reused";
}

TEST_F(InstallLockTest, AWaiterFollowsTheHolderAndTakesTheLockWhenItIsReleased) {
  auto holder = hold();
  std::mutex seenMutex;
  std::vector<std::pair<int64_t, int64_t>> seen;
  auto waiting = waiter([&](int64_t done, int64_t total) {
    std::lock_guard lock(seenMutex);
    seen.emplace_back(done, total);
  });
  int64_t done = 0;
  // 40 s of manual time, the holder moving at every poll: never a stall.
  auto taken = testing::drive(waiting, clock, 100ms, [&] {
    done += 10;
    holder->report(done, 4000);
    if (done == 4000) holder->release();
  });
  ASSERT_TRUE(taken) << description(taken.error());
  const auto lines = log();
  EXPECT_EQ(lines, (std::vector<std::string>{"PACK " + dir.filename().string() + ": another writer holds it; waiting",
                                             "PACK " + dir.filename().string() + ": the other writer is done"}));
  std::lock_guard lock(seenMutex);
  ASSERT_GT(seen.size(), 300u);
  EXPECT_TRUE(std::ranges::is_sorted(seen)) << "the waiter sees the holder's counts as they grow";
  EXPECT_EQ(seen.back().second, 4000);
}

TEST_F(InstallLockTest, AHolderThatStandsStillIsGivenUpOn) {
  struct Case {
    std::optional<std::pair<int64_t, int64_t>> report;
    std::string description;
  } cases[] = {
      {std::nullopt, "another app is installing this model and has paused; open it to finish"},
      {std::pair<int64_t, int64_t>{250, 4000}, "another app is downloading this model (6%) and has paused; open it to finish"},
  };
  for (const auto& c : cases) {
    auto holder = hold();
    if (c.report) holder->report(c.report->first, c.report->second);
    const auto start = clock.now();
    auto waiting = waiter();
    auto result = testing::drive(waiting, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(description(result.error()), c.description);
    const auto waited = clock.now() - start;
    EXPECT_GT(waited, 20s);
    EXPECT_LE(waited, 20s + 200ms) << "the first poll after the limit gives up";
    EXPECT_EQ(log().back(), "PACK " + dir.filename().string() + ": the other writer has not moved for 20 s; giving up");
    holder->release();
  }
}

TEST_F(InstallLockTest, ProgressTextsThatAreNotTwoNumbersStillCountAsMovement) {
  auto holder = hold();
  std::atomic<int> calls{0};
  auto waiting = waiter([&](int64_t, int64_t) { ++calls; });
  int poll = 0;
  const char* texts[] = {"1 2\n", "1 2 3", "x 7 y"};
  auto result = testing::drive(waiting, clock, 5s, [&] {
    // Every text differs from the one before: the holder has moved, for 60 s of polls at 5 s apart.
    if (++poll <= 12) {
      testing::writeAll(dir / ".progress", texts[poll % 3] + std::string(poll, ' '));
    } else if (poll == 13) {
      std::filesystem::remove(dir / ".progress");  // disappearing is one more movement
    }
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(std::get<Failure>(result.error()), Failure::otherWriterStalled(0, 0));
  EXPECT_GE(poll, 17) << "gave up only after 20 s without movement";
  holder->release();
}

TEST_F(InstallLockTest, ReportsAreThrottledToAHundredthOfTheTotal) {
  auto lock = hold();
  lock->report(10, 50);
  EXPECT_EQ(progressText(), "10 50");
  lock->report(11, 50);
  EXPECT_EQ(progressText(), "11 50") << "below a total of 100 every growth is written";
  lock->report(0, 5000);
  EXPECT_EQ(progressText(), "11 50") << "a count that went back waits for a step past the last written";
  lock->report(60, 5000);
  EXPECT_EQ(progressText(), "11 50");
  lock->report(61, 5000);
  EXPECT_EQ(progressText(), "61 5000");
  lock->report(110, 5000);
  EXPECT_EQ(progressText(), "61 5000");
  lock->report(111, 5000);
  EXPECT_EQ(progressText(), "111 5000");
  lock->report(5000, 5000);
  lock->report(5000, 5000);
  EXPECT_EQ(progressText(), "5000 5000") << "done equal to total is always written";
  lock->release();
}

TEST_F(InstallLockTest, CancellingTheWaiterEndsItsWait) {
  auto holder = hold();
  auto waiting = waiter();
  while (clock.pendingWakes() == 0) std::this_thread::yield();
  waiting.cancel();
  auto result = waiting.wait();
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<platform::async::CancellationError>(result.error()));
  holder->release();
  EXPECT_TRUE(hold()) << "the cancelled waiter left nothing held";
}

TEST_F(InstallLockTest, AMissingFolderFailsToOpen) {
  dir = folder.path() / "missing";
  auto result = testing::run(InstallLock::acquire(dir, 20, {}, clock));
  ASSERT_FALSE(result);
  EXPECT_EQ(description(result.error()), (dir / ".lock").string() + ": open failed (errno 2)");
}

TEST(InstallLockNumbers, OnlyDecimalPiecesCount) {
  EXPECT_EQ(InstallLock::numbers("25 100"), (std::vector<int64_t>{25, 100}));
  EXPECT_EQ(InstallLock::numbers("  25   100 "), (std::vector<int64_t>{25, 100}));
  EXPECT_EQ(InstallLock::numbers("25 100\n"), (std::vector<int64_t>{25}));
  EXPECT_EQ(InstallLock::numbers("-3 x 9223372036854775808 7"), (std::vector<int64_t>{-3, 7}));
}

}  // namespace
}  // namespace tamsel::engine::MLXPackStore
