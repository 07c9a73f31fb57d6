// The keyboard tap across real processes: the simulated desktop's broker, the application's
// stand-in (tests/hotkey_probe.cpp) running the tap, a second copy of it, and this test as the
// driver typing into a focused field of another application.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/route_bound_return.h"
#include "common/dictation_key.h"
#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_driver.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::capture {
namespace {

using platform::testing::RunningProgram;

// Lines of a program up to and including the first that starts with `prefix` (empty at its end).
std::vector<std::string> linesUntil(const RunningProgram& program, const std::string& prefix) {
  std::vector<std::string> lines;
  for (auto line = platform::testing::readLine(program); !line.empty(); line = platform::testing::readLine(program)) {
    lines.push_back(line);
    if (line.starts_with(prefix)) break;
  }
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class HotkeyProcesses : public ::testing::Test {
 protected:
  // The broker with `tapTimeoutMs` and a focused field of another application.
  void startDesk(int tapTimeoutMs) {
    ASSERT_TRUE(platform::ensurePrivateFolder(folder.path() / "run"));
    broker = platform::testing::startProgram({platform::testing::buildPath(TAMSEL_SIMDESK_PROGRAM), "--socket", socket.string(), "--registry",
                                              (folder.path() / "registry").string(), "--tap-timeout-ms",
                                              std::to_string(tapTimeoutMs), "--stop-with-stdin"},
                                             environment, true);
    ASSERT_EQ(platform::testing::readLine(broker), "ready " + socket.string());
    auto connected = platform::sim::SimDeskClient::connect(socket, [](std::function<void()> work) { work(); },
                                                           platform::Clock::monotonic());
    ASSERT_TRUE(connected) << connected.error().description();
    client = *connected;
    driver = std::make_unique<platform::sim::SimDeskDriver>(client);
    ASSERT_TRUE(client->request("hello", {{"role", "driver"}}));
    auto editor = driver->launch("org.example.editor", "Editor");
    ASSERT_TRUE(editor);
    auto added = driver->addField(*driver->addWindow(*editor, "Draft", {0, 0, 800, 600}), {});
    ASSERT_TRUE(added);
    field = *added;
    ASSERT_TRUE(driver->focus(field));
  }
  void TearDown() override {
    driver.reset();
    client.reset();
    if (broker.pid > 0) platform::testing::finishProgram(broker);
  }
  RunningProgram startTamsel(std::vector<std::string>& startLines) {
    auto program = platform::testing::startProgram({platform::testing::buildPath(TAMSEL_HOTKEY_PROBE), lockFile.string()}, environment, true);
    startLines = linesUntil(program, "ready ");
    return program;
  }
  bool swallowed(const platform::sim::KeyEvent& event) {
    auto delivery = driver->key(event);
    EXPECT_TRUE(delivery) << delivery.error().description();
    return delivery && delivery->swallowedByTap.has_value();
  }

  platform::testing::TempFolder folder{"hotkey-process"};
  std::filesystem::path socket = folder.path() / "run" / "simdesk.sock";
  std::filesystem::path lockFile = folder.path() / "state" / "keyboard-owner.lock";
  std::vector<std::string> environment = {"TAMSEL_SIMDESK=" + socket.string(),
                                          "XDG_DATA_HOME=" + (folder.path() / "data").string(),
                                          "XDG_RUNTIME_DIR=" + (folder.path() / "run").string()};
  RunningProgram broker;
  std::shared_ptr<platform::sim::SimDeskClient> client;
  std::unique_ptr<platform::sim::SimDeskDriver> driver;
  std::int64_t field = 0;
};

using enum common::DictationKey;
const platform::sim::KeyEvent rightOptionDown = {.type = platform::sim::KeyEventType::flagsChanged,
                                                 .keyCode = common::keyCode(rightOption),
                                                 .flags = common::deviceMask(rightOption) | 0x80000};
const platform::sim::KeyEvent rightOptionUp = {.type = platform::sim::KeyEventType::flagsChanged,
                                               .keyCode = common::keyCode(rightOption)};

TEST_F(HotkeyProcesses, SwallowedKeysNeverReachTheFieldAndASecondCopyGetsNoTap) {
  startDesk(1000);
  std::vector<std::string> started;
  auto first = startTamsel(started);
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back(), "ready pid=" + std::to_string(first.pid) + " running=1");
  EXPECT_TRUE(contains(started, "log info: Keyboard tap started"));

  EXPECT_TRUE(swallowed(rightOptionDown));
  EXPECT_TRUE(swallowed(rightOptionUp)) << "the release of a swallowed press";
  ASSERT_TRUE(driver->type("hi"));
  auto returned = driver->press(36, 0, "\r");
  ASSERT_TRUE(returned);
  EXPECT_TRUE(returned->swallowedByTap.has_value());
  const auto tag = common::tamselRouteBoundReturnEventUserData(*platform::Uuid::parse("01020304-0000-4000-8000-000000000000"));
  auto tagged = driver->press(36, 0, "\r", tag);
  ASSERT_TRUE(tagged);
  EXPECT_FALSE(tagged->swallowedByTap.has_value());

  auto text = driver->field(field);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, u"hi");
  ASSERT_EQ(text->submissions.size(), 1u) << "only the tagged Return reached the field";
  EXPECT_EQ(text->submissions[0].sourceUserData, tag);

  // A second copy of the application finds the keyboard owned and names the owner.
  std::vector<std::string> refused;
  auto second = startTamsel(refused);
  ASSERT_FALSE(refused.empty());
  EXPECT_TRUE(refused.back().ends_with(" running=0")) << refused.back();
  EXPECT_TRUE(contains(refused, "log info: Keyboard tap not started: org.tamsel.test " + std::to_string(first.pid) +
                                    " owns the keyboard"));
  platform::testing::finishProgram(second);

  const auto output = platform::testing::finishProgram(first).output;
  for (const auto* line : {"call down", "call up", "call other 0", "call enter", "log info: dictation key down → swallow=true",
                           "log info: dictation key up → swallow=true (handler wanted false)",
                           "log info: Route-bound Return bypassed hotkey handling correlation=4030201", "log info: Keyboard tap stopped"}) {
    EXPECT_NE(output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << output;
  }
}

TEST_F(HotkeyProcesses, ATapTheSystemDisabledForASlowAnswerIsEnabledAgain) {
  startDesk(200);
  std::vector<std::string> started;
  auto tamsel = startTamsel(started);
  ASSERT_FALSE(started.empty());
  ASSERT_TRUE(started.back().ends_with(" running=1"));
  // The stand-in's handler takes 600 ms over key 99: the desktop disables the tap, tells it, and
  // the key goes on; the tap enables itself again and swallows the next press.
  auto slow = driver->press(99, 0, "x");
  ASSERT_TRUE(slow);
  EXPECT_FALSE(slow->swallowedByTap.has_value());
  const auto seen = linesUntil(tamsel, "call other 99");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "call other 99");
  // The notice reaches the stand-in once its handler returns; until then presses pass.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool enabledAgain = false;
  while (!enabledAgain && std::chrono::steady_clock::now() < end) enabledAgain = swallowed(rightOptionDown);
  EXPECT_TRUE(enabledAgain);
  EXPECT_EQ(driver->field(field)->value, u"x");
  platform::testing::finishProgram(tamsel);
}

}  // namespace
}  // namespace tamsel::app::capture
