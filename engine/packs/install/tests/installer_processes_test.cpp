// Installers in two processes on one packs root, installers killed with SIGKILL, and a lock held by
// flock(1): this test and tamsel_pack_installer_peer (or /usr/bin/flock).
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/packs/install/install_lock.h"
#include "engine/packs/install/pack_installation.h"
#include "engine/packs/install/tests/hosted_pack.h"
#include "platform/os/base64.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::MLXPackStore {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::bytesOf;
using testing::HostedPack;
using testing::TestModelHost;

// Reads a program's output lines on a thread of its own, so that the test can wait for the next one.
class Lines {
 public:
  explicit Lines(platform::testing::RunningProgram program) : program_(std::move(program)), reader_([this] { read(); }) {}
  ~Lines() {
    reader_.join();
    finished_ = platform::testing::finishProgram(program_);
  }
  // Blocks until more than `seen` lines arrived or the output ended; the count so far.
  size_t waitPast(size_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return lines_.size() > seen || ended_; });
    return lines_.size();
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  bool has(std::string_view text) {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(lines_, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  void waitFor(std::string_view text) {
    for (size_t seen = 0; !has(text) && !(ended() && seen == waitPast(seen));) seen = waitPast(seen);
  }

 private:
  void read() {
    while (true) {
      std::string line = platform::testing::readLine(program_);
      std::lock_guard lock(mutex_);
      if (line.empty()) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  platform::testing::RunningProgram program_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  platform::testing::Finished finished_;
  std::thread reader_;
};

class InstallerProcessesTest : public ::testing::Test {
 protected:
  platform::testing::Finished runPeer(std::vector<std::string> environment = {}) {
    return platform::testing::runProgram(peerArguments(), environment);
  }
  std::vector<std::string> peerArguments() {
    return {platform::testing::buildPath(TAMSEL_PACK_INSTALLER_PEER), host.origin(), platform::base64Encode(host.key().publicKey()),
            host.server().caFile().string(), root.string()};
  }
  std::expected<Installed, Error> install(ProgressCallback progress = [](double) {}) {
    return testing::run(ensurePack(host.network(), "tiny", Platform::macos, root, Runtime::mlx, false, false, {}, progress));
  }

  platform::testing::TempFolder folder{"pack-processes"};
  TestModelHost host{folder.path()};
  HostedPack hosted{host};
  std::filesystem::path root = folder.path() / "packs";
  std::filesystem::path dir = root / "tiny-1";
};

TEST_F(InstallerProcessesTest, AWaiterGivesUpOnAFlockHolderThatShowsNoProgress) {
  std::filesystem::create_directories(dir);
  auto holder = platform::testing::startProgram({"/usr/bin/flock", (dir / ".lock").string(), "-c", "echo held; exec cat"},
                                                {}, true);
  ASSERT_EQ(platform::testing::readLine(holder), "held");
  const auto start = host.clock().now();
  auto result = testing::drive(InstallLock::acquire(dir, 20, {}, host.clock()), host.clock());
  ASSERT_FALSE(result);
  EXPECT_EQ(description(result.error()), "another app is installing this model and has paused; open it to finish");
  EXPECT_GT(host.clock().now() - start, 20s);
  EXPECT_TRUE(host.logged("PACK tiny-1: the other writer has not moved for 20 s; giving up"));
  EXPECT_EQ(platform::testing::finishProgram(holder).status, 0);  // closing its input ends cat, then flock
}

TEST_F(InstallerProcessesTest, ASecondProcessWaitsForTheFirstAndFollowsItsProgress) {
  const json a = hosted.file("a.bin", bytesOf('a', 200000));
  json b = hosted.file("b.bin", bytesOf('b', 200000));
  b["url"] = host.url("/files/b.bin?delay-ms=1500");  // the first installer holds the lock a while
  hosted.publish({HostedPack::variant({a, b})});

  Lines first(platform::testing::startProgram(peerArguments()));
  first.waitFor("progress ");
  ASSERT_FALSE(first.ended()) << "the first installer is still transferring";
  std::mutex mutex;
  std::vector<double> fractions;
  ProgressCallback progress = [&](double f) {
    std::lock_guard lock(mutex);
    fractions.push_back(f);
  };
  auto second = platform::async::spawn(platform::async::Executor::pool(),
                                       ensurePack(host.network(), "tiny", Platform::macos, root, Runtime::mlx, false,
                                                  false, {}, progress));
  // One poll of the waiter per line of the first installer: it never stands still for 20 s of polls.
  size_t seen = 0;
  auto installed = testing::drive(second, host.clock(), 100ms, [&] { seen = first.waitPast(seen); });
  ASSERT_TRUE(installed) << description(installed.error());
  // The second may see the installed pack before the first has printed its last line.
  first.waitFor("done");
  EXPECT_TRUE(first.has("done"));
  EXPECT_TRUE(host.logged("PACK tiny-1: another writer holds it; waiting"));
  EXPECT_TRUE(host.logged("PACK tiny-1: the other writer is done"));
  EXPECT_EQ(hosted.filePaths(), (std::vector<std::string>{"/files/a.bin", "/files/b.bin?delay-ms=1500"}))
      << "the second installer transferred nothing";
  std::lock_guard lock(mutex);
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::ranges::any_of(fractions, [](double f) { return f > 0 && f < 1; })) << "the first one's progress";
}

// Whatever the point a killed installer stopped at: every file at a final path is whole (one version
// or the other), and every line of ".verified" names the bytes its file holds.
TEST_F(InstallerProcessesTest, AKilledInstallerLeavesNoPartialOrWronglyListedFile) {
  constexpr size_t size = 300000;
  const std::vector<std::string> names{"f1.bin", "f2.bin", "f3.bin", "f4.bin"};
  std::map<std::string, std::set<std::string>> versions;
  const auto publish = [&](char seed) {
    json artifacts = json::array();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string bytes = bytesOf(i == 0 ? 'x' : char(seed + i), size);  // f1 is the same in both
      versions[names[i]].insert(bytes);
      artifacts.push_back(hosted.file(names[i], bytes));
    }
    hosted.publish({HostedPack::variant(artifacts)});
  };
  const auto checkFolder = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const auto& name : names) {
      if (!std::filesystem::exists(dir / name)) continue;
      EXPECT_TRUE(versions[name].contains(testing::readAll(dir / name))) << name << " is not whole";
    }
    const std::string list = testing::readAll(dir / ".verified");
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      const std::string line = list.substr(start, end - start);
      const auto space = line.find(' ');
      EXPECT_EQ(testing::sha256Text(testing::readAll(dir / line.substr(0, space))), line.substr(space + 1)) << line;
      start = end + 1;
    }
  };
  const auto killedAt = [&](std::string setting) {
    const auto finished = runPeer({setting});
    EXPECT_TRUE(WIFSIGNALED(finished.status) && WTERMSIG(finished.status) == SIGKILL) << setting << "\n" << finished.output;
  };

  publish('a');
  ASSERT_TRUE(install());
  publish('m');  // f2 to f4 change, same sizes

  killedAt("TAMSEL_PEER_KILL_AFTER_RENAME=f2.bin");
  checkFolder("killed between a rename and its record");
  EXPECT_EQ(testing::readAll(dir / "f2.bin"), bytesOf('m' + 1, size));
  EXPECT_EQ(testing::readAll(dir / ".verified").find("f2.bin "), std::string::npos) << "the old line went first";

  killedAt("TAMSEL_PEER_KILL_AT_PROGRESS=0.25");
  checkFolder("killed in the middle of a transfer");
  const auto held = std::filesystem::file_size(dir / ".partial" / "f3.bin");
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, size);

  const auto before = host.requests().size();
  killedAt("TAMSEL_PEER_KILL_AT_LOG=PACK f3.bin: downloaded, hashed");
  checkFolder("killed after some files are in place");
  const auto resumed = hosted.fileRequests(before);
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0], (std::pair<std::string, std::string>{"/files/f3.bin", "bytes=" + std::to_string(held) + "-"}));

  const auto last = host.requests().size();
  host.clearLog();
  ASSERT_TRUE(install());
  checkFolder("finished");
  EXPECT_EQ(hosted.filePaths(last), std::vector<std::string>{"/files/f4.bin"}) << "only the rest is transferred";
  EXPECT_TRUE(host.logged("PACK f3.bin: complete in .partial from an earlier run"));
  for (size_t i = 1; i < names.size(); ++i) EXPECT_EQ(testing::readAll(dir / names[i]), bytesOf(char('m' + i), size));
}

}  // namespace
}  // namespace tamsel::engine::MLXPackStore
