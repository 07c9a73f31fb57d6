// Two real processes (tamsel_cloud_kv_peer), each with its own XDG tree, over one shared folder.
// Each command's answer comes after the notices it led to, so the tests wait on answers, not time.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "platform/cloud_kv/cloud_record.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;

class Peer {
 public:
  Peer(const fs::path& home, const fs::path& shared) {
    program_ = testing::startProgram({platform::testing::buildPath(TAMSEL_CLOUD_KV_PEER), "Tamsel Test"},
                                     {"XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                      "TAMSEL_CLOUD_FOLDER=" + shared.string()},
                                     true);
    const std::string first = testing::readLine(program_);
    if (first.starts_with("device ")) device_ = first.substr(7);
  }
  ~Peer() {
    if (program_.pid > 0) (void)testing::stopProgram(program_);
  }
  // Sends a command; returns its answer, keeping the notices printed before it.
  std::string ask(const std::string& command) {
    if (!send(command)) return "";
    return answer();
  }
  // Sends commands without waiting for their answers (which come in order).
  bool send(const std::string& commands) {
    const std::string lines = commands + "\n";
    return ::write(program_.input, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  }
  std::string answer() {
    for (;;) {
      std::string answer = testing::readLine(program_);
      if (!answer.starts_with("notice ")) return answer;
      notices_.push_back(answer.substr(7));
    }
  }
  void sync() { EXPECT_EQ(ask("sync"), "synced"); }
  std::vector<std::string> notices() { return std::exchange(notices_, {}); }
  const std::string& device() const { return device_; }
  // SIGKILL, wherever the program is (in the middle of a write of the replica, as a rule).
  void kill() { (void)testing::stopProgram(program_); }
  int quit() {
    (void)::write(program_.input, "quit\n", 5);
    const auto finished = testing::finishProgram(program_);
    program_ = {};
    return finished.status;
  }

 private:
  testing::RunningProgram program_;
  std::string device_;
  std::vector<std::string> notices_;
};

struct CloudPeersTest : ::testing::Test {
  testing::TempFolder temp{"cloud-kv-peers"};
  fs::path shared = temp.path() / "shared";
  fs::path root = shared / "Tamsel Test";
  void SetUp() override { fs::create_directory(shared); }
  std::unique_ptr<Peer> start(const std::string& home) {
    auto peer = std::make_unique<Peer>(temp.path() / home, shared);
    EXPECT_FALSE(peer->device().empty());
    return peer;
  }
};

TEST_F(CloudPeersTest, ASetReachesTheOtherAsAServerChangeAndTheWriterHearsNothing) {
  auto a = start("a");
  auto b = start("b");
  a->sync();
  b->sync();
  EXPECT_EQ(a->ask("set greeting \"hello\""), "ok");
  a->sync();
  b->sync();
  EXPECT_EQ(b->notices(), (std::vector<std::string>{"0 \"greeting\""}));
  EXPECT_EQ(b->ask("get greeting"), "value \"hello\"");

  EXPECT_EQ(a->ask("remove greeting"), "ok");
  a->sync();
  b->sync();
  EXPECT_EQ(b->notices(), (std::vector<std::string>{"0 \"greeting\""}));
  EXPECT_EQ(b->ask("get greeting"), "none");
  a->sync();
  EXPECT_TRUE(a->notices().empty());
  // The removal stays in the folder as a tombstone, read by jq.
  const auto read = testing::runProgram({"/usr/bin/jq", "-r", ".deleted", (root / "greeting.tkv").string()});
  EXPECT_EQ(read.output, "true\n");
}

TEST_F(CloudPeersTest, TwoWritesOfOneKeyAtOnceEndWithTheSameWinnerOnBoth) {
  // No folder yet: neither sees the other's write before making its own.
  fs::remove(shared);
  auto a = start("a");
  auto b = start("b");
  EXPECT_EQ(a->ask("set k \"from a\""), "ok");
  EXPECT_EQ(b->ask("set k \"from b\""), "ok");
  a->sync();
  b->sync();
  EXPECT_EQ(a->ask("get k"), "value \"from a\"") << "the replica answers while the folder is missing";
  fs::create_directory(shared);
  for (int round = 0; round < 2; ++round) {
    a->sync();
    b->sync();
  }
  const bool aWins = a->device() > b->device();
  const std::string winner = aWins ? "value \"from a\"" : "value \"from b\"";
  EXPECT_EQ(a->ask("get k"), winner);
  EXPECT_EQ(b->ask("get k"), winner);
  auto loser = aWins ? b->notices() : a->notices();
  auto won = aWins ? a->notices() : b->notices();
  ASSERT_EQ(loser.size(), 1u) << "the losing write is told";
  EXPECT_TRUE(loser[0].ends_with(" \"k\"")) << loser[0];
  EXPECT_TRUE(won.empty());
}

TEST_F(CloudPeersTest, ALaterDeviceGetsOneInitialSyncAndARestartKeepsTheReplica) {
  auto a = start("a");
  EXPECT_EQ(a->ask("set x 1"), "ok");
  EXPECT_EQ(a->ask("set y {\"v\":[\"English\"]}"), "ok");
  a->sync();
  auto late = start("late");
  late->sync();
  EXPECT_EQ(late->notices(), (std::vector<std::string>{"1 \"x\" \"y\""}));
  EXPECT_EQ(late->ask("get y"), "value {\"v\":[\"English\"]}");

  const std::string device = a->device();
  EXPECT_EQ(a->quit(), 0);
  a = start("a");
  EXPECT_EQ(a->device(), device);
  EXPECT_EQ(a->ask("get x"), "value 1");
  a->sync();
  EXPECT_TRUE(a->notices().empty());
}

TEST_F(CloudPeersTest, HostileKeysNeverLeaveTheFolder) {
  auto a = start("a");
  auto b = start("b");
  const std::string long65(65, 'k');
  for (const std::string key : {"../x", "a/b", ".hidden", "..", "%2E", long65.c_str()}) {
    EXPECT_EQ(a->ask("set " + key + " \"" + key + "\""), "ok");
  }
  a->sync();
  b->sync();
  for (const std::string key : {"../x", "a/b", ".hidden", "..", "%2E"}) {
    EXPECT_EQ(b->ask("get " + key), "value \"" + key + "\"");
  }
  EXPECT_EQ(a->ask("get " + long65), "none");
  EXPECT_EQ(b->ask("get " + long65), "none");
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(shared)) names.push_back(fs::relative(entry.path(), shared).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Tamsel Test", "Tamsel Test/%252E.tkv", "Tamsel Test/%2E.%2Fx.tkv",
                                             "Tamsel Test/%2E..tkv", "Tamsel Test/%2Ehidden.tkv", "Tamsel Test/a%2Fb.tkv"}));
}

TEST_F(CloudPeersTest, FilesTheStoreDidNotWriteAreIgnoredAndLeftAlone) {
  auto a = start("a");
  auto b = start("b");
  EXPECT_EQ(a->ask("set k \"kept\""), "ok");
  a->sync();
  b->sync();
  b->notices();
  const std::string record = [&] {
    std::ifstream file(root / "k.tkv");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }();
  // A conflict copy of k's file, files that do not decode, other names, a FIFO, a link, a folder.
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"k.sync-conflict-20261219-101010-ABCDEFG.tkv", record}, {"broken.tkv", "{\"format\":1,"}, {"empty.tkv", ""},
      {"k (conflicted copy).tkv", record}, {"notes.txt", "hello"}, {".syncthing.k.tkv.tmp", "partial"},
      {"badvalue.tkv", R"({"deleted":false,"device":"X","format":1,"key":"badvalue","value":{"$data":"!!"},"version":1})"}};
  for (const auto& [name, content] : planted) std::ofstream(root / name) << content;
  ASSERT_EQ(::mkfifo((root / "fifo.tkv").c_str(), 0600), 0);
  fs::create_symlink("/etc/passwd", root / "link.tkv");
  fs::create_directory(root / "folder.tkv");
  for (int round = 0; round < 2; ++round) {
    a->sync();
    b->sync();
  }
  EXPECT_TRUE(a->notices().empty());
  EXPECT_TRUE(b->notices().empty());
  EXPECT_EQ(b->ask("get k"), "value \"kept\"");
  EXPECT_EQ(b->ask("get k.sync-conflict-20261219-101010-ABCDEFG"), "none");
  EXPECT_EQ(b->ask("get link"), "none");
  for (const auto& [name, content] : planted) EXPECT_TRUE(fs::exists(root / name)) << name;
  EXPECT_TRUE(fs::is_symlink(root / "link.tkv"));
  // A write of a key replaces that key's undecodable file.
  EXPECT_EQ(a->ask("set broken true"), "ok");
  a->sync();
  b->sync();
  EXPECT_EQ(b->ask("get broken"), "value true");
}

// The player and the resident program of one machine: two processes over one replica (one home).
// Their writes interleave under the replica's lock, each on top of the other's, so none is lost
// and a key both write ends with one winner, the same in both.
TEST_F(CloudPeersTest, TwoProcessesOverOneReplicaWritingAtOnceLoseNoWrite) {
  auto a = start("machine");
  auto b = start("machine");
  EXPECT_EQ(a->device(), b->device()) << "one machine, one device";
  constexpr int kWrites = 150;
  std::string burstA, burstB;
  for (int n = 0; n < kWrites; ++n) {
    burstA += (n ? "\n" : "") + ("set a" + std::to_string(n) + " " + std::to_string(n) + "\nset both \"a" + std::to_string(n) + "\"");
    burstB += (n ? "\n" : "") + ("set b" + std::to_string(n) + " " + std::to_string(n) + "\nset both \"b" + std::to_string(n) + "\"");
  }
  ASSERT_TRUE(a->send(burstA));
  ASSERT_TRUE(b->send(burstB));
  for (int n = 0; n < 2 * kWrites; ++n) {
    ASSERT_EQ(a->answer(), "ok");
    ASSERT_EQ(b->answer(), "ok");
  }
  a->sync();
  b->sync();
  for (auto* peer : {a.get(), b.get()}) {
    for (int n = 0; n < kWrites; ++n) {
      EXPECT_EQ(peer->ask("get a" + std::to_string(n)), "value " + std::to_string(n));
      EXPECT_EQ(peer->ask("get b" + std::to_string(n)), "value " + std::to_string(n));
    }
  }
  const std::string both = a->ask("get both");
  EXPECT_TRUE(both == "value \"a149\"" || both == "value \"b149\"") << both;
  EXPECT_EQ(b->ask("get both"), both);
  // The shared folder got every key as well, counted by ls.
  const auto count = testing::runProgram({"/bin/sh", "-c", "ls \"$0\" | grep -c '\\.tkv$'", root.string()});
  EXPECT_EQ(count.output, std::to_string(2 * kWrites + 1) + "\n");
}

// One of the two killed at a random moment of a burst (the burst fits the pipe, so the kill falls
// among its writes): the replica file stays whole (a process opening it after keeps the device),
// holds every write either answered, and the killed one's temporary file goes at the next save.
TEST_F(CloudPeersTest, AProcessKilledMidWriteLeavesTheReplicaWholeWithEveryAnsweredWrite) {
  std::mt19937 random(171);
  auto a = start("machine");
  const std::string device = a->device();
  const std::string payload(250, 'x');
  int answeredByA = 0;
  for (int round = 0; round < 6; ++round) {
    auto victim = start("machine");
    std::string burst;
    for (int n = 0; n < 200; ++n) burst += (n ? "\n" : "") + ("set r" + std::to_string(round) + "k" + std::to_string(n) + " \"" + payload + "\"");
    ASSERT_TRUE(victim->send(burst));
    const int answered = std::uniform_int_distribution<int>(0, 150)(random);
    for (int n = 0; n < answered; ++n) ASSERT_EQ(victim->answer(), "ok");
    for (int n = 0; n < 5; ++n) EXPECT_EQ(a->ask("set a" + std::to_string(answeredByA++) + " true"), "ok");
    victim->kill();
    auto after = start("machine");
    EXPECT_EQ(after->device(), device) << "round " << round << ": the replica did not decode";
    for (int n = 0; n < answered; ++n)
      ASSERT_EQ(after->ask("get r" + std::to_string(round) + "k" + std::to_string(n)), "value \"" + payload + "\"")
          << "round " << round << ", write " << n;
    for (int n = 0; n < answeredByA; ++n) ASSERT_EQ(after->ask("get a" + std::to_string(n)), "value true") << n;
    EXPECT_EQ(after->quit(), 0);
  }
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::recursive_directory_iterator(temp.path() / "machine")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".replica.json.") && name.ends_with(".tmp")) leftovers.push_back(name);
  }
  EXPECT_TRUE(leftovers.empty()) << leftovers.front();
}

}  // namespace
}  // namespace tamsel::platform
