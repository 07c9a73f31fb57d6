// tamsel-simdesk-drive across real processes: the simulated desktop's broker, a stand-in that
// writes into the field when the dictation key goes down and up (tests/dictation_stand_in.cpp),
// and the driver program fed its commands one line at a time, as scripts/run feeds it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/dictation_key.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/user_folders.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/testing/temp_folder.h"
#include "tools/simdesk_drive/field_history.h"

namespace tamsel::tools {
namespace {

using platform::testing::RunningProgram;
using Kind = FieldHistoryEntry::Kind;

class DriveProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ensurePrivateFolder(folder.path() / "run"));
    // The configured dictation key is left Control: the driver must press that one.
    auto config = platform::ensurePrivateFolder(folder.path() / "config" / "tamsel");
    ASSERT_TRUE(config);
    auto suite = platform::UserDefaults::openIn(*config, TAMSEL_APP_GROUP, platform::Clock::monotonic());
    ASSERT_TRUE(suite) << suite.error().description();
    const common::DictationKey keys[] = {common::DictationKey::leftControl};
    common::DictationKeys::store(suite->get(), keys);
    ASSERT_TRUE((*suite)->flush());
    broker = platform::testing::startProgram({platform::testing::buildPath(TAMSEL_SIMDESK_PROGRAM), "--socket", socket.string(), "--registry",
                                              (folder.path() / "registry").string(), "--stop-with-stdin"},
                                             environment, true);
    ASSERT_EQ(platform::testing::readLine(broker), "ready " + socket.string());
    drive = platform::testing::startProgram({platform::testing::buildPath(TAMSEL_SIMDESK_DRIVE), "session", "--history", history.string()}, environment, true);
  }
  void TearDown() override {
    if (drive.pid > 0) platform::testing::stopProgram(drive);
    if (standIn.pid > 0) platform::testing::stopProgram(standIn);
    if (broker.pid > 0) platform::testing::finishProgram(broker);
  }

  std::string say(const std::string& command) {
    auto line = command + "\n";
    EXPECT_EQ(write(drive.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return platform::testing::readLine(drive);
  }
  void startStandIn(const std::string& mode) {
    standIn = platform::testing::startProgram({platform::testing::buildPath(TAMSEL_DICTATION_STAND_IN), "leftControl", mode}, environment, true);
    ASSERT_EQ(platform::testing::readLine(standIn), "ready");
  }
  // The rest of the driver's output once its input ends, and its exit status.
  std::pair<std::string, int> finishDrive() {
    auto finished = platform::testing::finishProgram(drive);
    drive = {};
    return {finished.output, finished.status};
  }
  std::pair<std::string, int> check() {
    auto finished = platform::testing::runProgram(
        {platform::testing::buildPath(TAMSEL_SIMDESK_DRIVE), "check", "--history", history.string(), "--expect", "hello world"}, environment);
    return {finished.output, finished.status};
  }

  platform::testing::TempFolder folder{"simdesk-drive"};
  std::filesystem::path socket = folder.path() / "run" / "simdesk.sock";
  std::filesystem::path history = folder.path() / "field-history.jsonl";
  std::vector<std::string> environment = {"TAMSEL_SIMDESK=" + socket.string(),
                                          "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                                          "XDG_DATA_HOME=" + (folder.path() / "data").string(),
                                          "XDG_RUNTIME_DIR=" + (folder.path() / "run").string()};
  RunningProgram broker;
  RunningProgram drive;
  RunningProgram standIn;
};

TEST_F(DriveProcesses, RecordsTheMarkedThenCommittedTextAndPrintsTheFieldsText) {
  ASSERT_EQ(say("open"), "ok field=1 pid=10000000");
  startStandIn("good");
  EXPECT_EQ(say("down"), "ok swallowed=true") << "the stand-in's tap sees the configured key";
  EXPECT_EQ(say("wait 10 marked"), "ok");
  EXPECT_EQ(platform::testing::readLine(standIn), "wrote key-down");
  EXPECT_EQ(say("up"), "ok swallowed=true");
  EXPECT_EQ(say("wait 10 committed"), "ok");
  EXPECT_EQ(say("wait 10 text hello world"), "ok");
  EXPECT_EQ(say("end"), "ok");
  auto [output, status] = finishDrive();
  EXPECT_EQ(output, "hello world\n");
  EXPECT_EQ(status, 0);

  auto recorded = readFieldHistory(history);
  ASSERT_TRUE(recorded) << recorded.error().description();
  struct Seen {
    Kind kind;
    std::string value;
    platform::sim::TextRange marked;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  double last = 0;
  for (const auto& entry : *recorded) {
    seen.push_back({entry.kind, entry.value, entry.marked});
    EXPECT_GE(entry.time, last) << "times of the driver and of the desktop follow one clock";
    last = entry.time;
  }
  EXPECT_EQ(seen, (std::vector<Seen>{{Kind::keyDown, "", {}},
                                     {Kind::change, "hello", {0, 5}},
                                     {Kind::change, "hello world", {0, 11}},
                                     {Kind::keyUp, "", {}},
                                     {Kind::change, "hello world", {}},
                                     {Kind::final, "hello world", {}}}));
  EXPECT_EQ(check(), (std::pair<std::string, int>{"ok\n", 0}));
}

// Dictations that lost their way, recorded for real: the checker fails each.
struct LostWay {
  const char* mode;
  const char* printed;
  const char* failure;
};

class LostDictations : public DriveProcesses, public ::testing::WithParamInterface<LostWay> {};

TEST_P(LostDictations, TheCheckerFailsTheRecordedHistory) {
  const auto& c = GetParam();
  ASSERT_EQ(say("open"), "ok field=1 pid=10000000");
  startStandIn(c.mode);
  EXPECT_EQ(say("hold 0.05"), "ok");
  EXPECT_EQ(platform::testing::readLine(standIn), "wrote key-down");
  EXPECT_EQ(platform::testing::readLine(standIn), "wrote key-up");
  EXPECT_EQ(say("wait 10 committed"), "ok");
  auto [output, status] = finishDrive();  // the end of its input ends the session
  EXPECT_EQ(output, c.printed);
  EXPECT_EQ(status, 0);
  auto [found, failed] = check();
  EXPECT_NE(found.find(c.failure), std::string::npos) << found;
  EXPECT_NE(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LostDictations,
    ::testing::Values(LostWay{"doubled", "hello worldhello world\n", "the text \"hello world\" is there 2 times\n"},
                      LostWay{"unmarked", "hello world\n",
                              "the text was committed without ever being shown as marked text after the key-down\n"}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST_F(DriveProcesses, AFilledFieldHoldsItsTextWithTheCaretWhereTheBarStood) {
  EXPECT_EQ(say("fill Meet me at |tomorrow."), "ok");
  ASSERT_EQ(say("open"), "ok field=1 pid=10000000");
  EXPECT_EQ(say("fill again"), "error fill: a field is open already");
  startStandIn("good");
  EXPECT_EQ(say("hold 0.05"), "ok");
  EXPECT_EQ(platform::testing::readLine(standIn), "wrote key-down");
  EXPECT_EQ(platform::testing::readLine(standIn), "wrote key-up");
  EXPECT_EQ(say("wait 10 text Meet me at hello worldtomorrow."), "ok") << "the stand-in writes at the caret";
  auto [output, status] = finishDrive();
  EXPECT_EQ(output, "Meet me at hello worldtomorrow.\n");
  EXPECT_EQ(status, 0);
}

TEST_F(DriveProcesses, WaitsThatTimeOutSayWhatDidNotHappen) {
  EXPECT_EQ(say("wait 0.1 serving org.example.none"),
            "error wait: timed out after 0.1 s waiting for an input method serving org.example.none; no field is open");
  EXPECT_EQ(say("down"), "error down: open a field first");
  ASSERT_EQ(say("open org.example.notes Notes"), "ok field=1 pid=10000000");
  EXPECT_EQ(say("down"), "ok swallowed=false") << "no tap: the key goes on";
  EXPECT_EQ(say("wait 0.1 marked"), "error wait: timed out after 0.1 s waiting for marked text in the field; the field is empty");
  EXPECT_EQ(say("wait soon marked"), "error wait: wait SECONDS CONDITION: \"soon\" is no number of seconds");
  EXPECT_EQ(say("press"), "error press: unknown command (fill, open, own, down, up, hold, wait, end)");

  const auto log = folder.path() / "tamsel.log";
  std::ofstream(log) << "LAUNCH: user\nMODEL: loa";
  EXPECT_EQ(say("wait 0.1 log " + log.string() + " MODEL: loaded"),
            "error wait: timed out after 0.1 s waiting for a line holding \"MODEL: loaded\" in " + log.string() +
                "; the field is empty");
  std::ofstream(log, std::ios::app) << "ded in 2 s\n";
  EXPECT_EQ(say("wait 10 log " + log.string() + " MODEL: loaded"), "ok") << "a line finished after the first look";
  auto [output, status] = finishDrive();
  EXPECT_EQ(output, "(empty)\n");
  EXPECT_EQ(status, 0);
}

TEST_F(DriveProcesses, OwnTakesTheFieldAConnectedApplicationFocusesOnceActivated) {
  EXPECT_EQ(say("own org.example.own 0.1"), "error own: no connected application org.example.own");
  // This test as the connected application: a window with a field, focused only once it is asked.
  auto client = platform::sim::SimDeskClient::connect(socket, [](std::function<void()> work) { work(); },
                                                      platform::Clock::monotonic());
  ASSERT_TRUE(client);
  auto hello = (*client)->request("hello", nlohmann::json{{"role", "application"}, {"bundleID", "org.example.own"}, {"name", "Own"}});
  ASSERT_TRUE(hello);
  const int pid = hello->value("pid", 0);
  auto window = (*client)->request("addWindow", nlohmann::json{{"pid", pid}, {"title", "Own"},
                                                               {"frame", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}}}});
  ASSERT_TRUE(window);
  auto field = (*client)->request("addField", nlohmann::json{{"window", window->value("window", 0)}});
  ASSERT_TRUE(field);
  EXPECT_EQ(say("own org.example.own 0.2"),
            "error own: timed out after 0.2 s waiting for org.example.own to focus a field of its own");
  ASSERT_TRUE((*client)->request("focus", nlohmann::json{{"field", field->value("field", 0)}}));
  EXPECT_EQ(say("own org.example.own 10"), "ok field=1 pid=" + std::to_string(pid));
  EXPECT_EQ(say("own org.example.own 10"), "error own: a field is open already");
  EXPECT_EQ(say("own org.example.own"), "error own: own BUNDLE-ID SECONDS: no bundle id or no number of seconds");
  (*client)->close();
}

TEST_F(DriveProcesses, AWaitEndsWhenTheDesktopGoesAway) {
  ASSERT_EQ(say("open"), "ok field=1 pid=10000000");
  platform::testing::finishProgram(broker);  // the end of its input stops it
  broker = {};
  EXPECT_EQ(say("wait 30 marked"),
            "error wait: the desktop went away while waiting for marked text in the field; the field is empty");
  auto [output, status] = finishDrive();
  EXPECT_NE(status, 0) << "the field's text cannot be read any more: " << output;
}

TEST_F(DriveProcesses, EndEndsTheDriverEvenWhenTheFieldCannotBeRead) {
  ASSERT_EQ(say("open"), "ok field=1 pid=10000000");
  platform::testing::finishProgram(broker);
  broker = {};
  EXPECT_TRUE(say("end").starts_with("error end: ")) << "the desktop is gone";
  // Its input stays open, as a script's would: the driver must not wait for another command.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t ended = 0;
  while ((ended = waitpid(drive.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ended, drive.pid) << "the driver still runs after end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  drive.pid = -1;  // reaped
  close(std::exchange(drive.input, -1));
  close(std::exchange(drive.output, -1));
}

}  // namespace
}  // namespace tamsel::tools
