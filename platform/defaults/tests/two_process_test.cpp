// Two processes on one suite: this test and tamsel_defaults_peer.
#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/async/main_actor.h"
#include "platform/defaults/defaults_coding.h"
#include "platform/defaults/suite_file.h"
#include "platform/defaults/user_defaults.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;
using testing::Finished;
using testing::readLine;
using testing::runProgram;
using testing::startProgram;

struct TwoProcessTest : ::testing::Test {
  testing::TempFolder folder{"defaults-peers"};
  std::filesystem::path config = folder.path() / "config";
  MainQueue queue;
  async::MainActor main{queue};

  std::vector<std::string> peer(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {platform::testing::buildPath(TAMSEL_DEFAULTS_PEER), config.string(), "group.test"});
    return arguments;
  }
  std::shared_ptr<UserDefaults> open() {
    auto opened = UserDefaults::openIn(config, "group.test", Clock::monotonic());
    EXPECT_TRUE(opened) << opened.error().description();
    return opened ? *opened : nullptr;
  }
};

TEST_F(TwoProcessTest, EachSeesTheOthersWritesThroughObservation) {
  auto defaults = open();
  ASSERT_TRUE(defaults);
  int told = 0;
  auto observation = defaults->addObserver(main.executor(), [&] { ++told; });
  const Finished wrote = runProgram(peer({"set", "peer.value", "7"}));
  ASSERT_EQ(wrote.status, 0);
  ASSERT_TRUE(main.runUntil([&] { return defaults->integerForKey("peer.value") == 7 && told > 0; }));

  auto waiting = startProgram(peer({"await", "test.value", "5"}));
  ASSERT_EQ(readLine(waiting), "ready");
  (void)defaults->set(5, "test.value");
  ASSERT_TRUE(defaults->flush());
  const Finished saw = testing::finishProgram(waiting);
  EXPECT_EQ(saw.status, 0);
  EXPECT_EQ(saw.output, "seen\n");
}

TEST_F(TwoProcessTest, InterleavedWritersOfDifferentKeysLoseNoKey) {
  auto defaults = open();
  ASSERT_TRUE(defaults);
  auto other = startProgram(peer({"write-keys", "peer.", "150"}));
  for (int i = 0; i < 150; ++i) {
    (void)defaults->set(i, "test." + std::to_string(i));
    if (i % 5 == 0) {
      ASSERT_TRUE(defaults->flush());
    }
  }
  ASSERT_TRUE(defaults->flush());
  const Finished done = testing::finishProgram(other);
  ASSERT_EQ(done.status, 0);
  // Read by jq, not by our own reader.
  const Finished counted = runProgram({"/usr/bin/jq", "-r", "keys | length", defaults->path().string()});
  ASSERT_EQ(counted.status, 0);
  EXPECT_EQ(counted.output, "300\n");
  ASSERT_TRUE(main.runUntil([&] { return defaults->integerForKey("peer.149") == 149; }));
  EXPECT_EQ(defaults->dictionaryRepresentation().size(), 300u);
}

TEST_F(TwoProcessTest, AWriterKilledMidWriteLeavesTheOldOrTheNewFileNeverATornOne) {
  std::mt19937 random(12345);
  const SuiteFile file(config / "group.test.json");
  for (int round = 0; round < 12; ++round) {
    auto churn = startProgram(peer({"churn"}));
    ASSERT_EQ(readLine(churn), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(random)));
    kill(churn.pid, SIGKILL);
    (void)testing::finishProgram(churn);
    auto stored = file.read();
    ASSERT_TRUE(stored) << "round " << round << ": " << stored.error().reason;
    ASSERT_TRUE(stored->has_value());
    const auto* written = (**stored).at("generation").get<DefaultsDictionary>();
    ASSERT_TRUE(written);
    const auto* generation = written->at("generation").get<std::int64_t>();
    const auto* payload = written->at("payload").get<std::string>();
    ASSERT_TRUE(generation && payload);
    const bool whole = *payload == std::string(256 * 1024, static_cast<char>('a' + *generation % 26));
    EXPECT_TRUE(whole) << "round " << round << ": generation " << *generation << ", payload of " << payload->size();
  }
  // The lock died with its holder: a new writer gets it at once.
  auto defaults = open();
  ASSERT_TRUE(defaults);
  (void)defaults->set(1, "after");
  EXPECT_TRUE(defaults->flush());
  // The killed writers' temporary files went with that write.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(config)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".group.test.json.lock", "group.test.json"}));
}

}  // namespace
}  // namespace tamsel::platform
