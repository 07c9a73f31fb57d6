// The keyboard tap across real processes: the simulated desktop's broker, the application's
// stand-in (tests/hotkey_probe.cpp) running the tap, a second copy of it, and this test as the
// driver typing into a focused field of another application.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/route_bound_return.h"
#include "common/dictation_key.h"
#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_driver.h"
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

TEST(HotkeyProcesses, SwallowedKeysNeverReachTheFieldAndASecondCopyGetsNoTap) {
  platform::testing::TempFolder folder("hotkey-process");
  ASSERT_TRUE(platform::ensurePrivateFolder(folder.path() / "run"));
  const auto socket = folder.path() / "run" / "simdesk.sock";
  const auto lockFile = folder.path() / "state" / "keyboard-owner.lock";
  const std::vector<std::string> environment = {"TAMSEL_SIMDESK=" + socket.string(),
                                                "XDG_DATA_HOME=" + (folder.path() / "data").string(),
                                                "XDG_RUNTIME_DIR=" + (folder.path() / "run").string()};
  auto broker = platform::testing::startProgram(
      {TAMSEL_SIMDESK_PROGRAM, "--socket", socket.string(), "--registry", (folder.path() / "registry").string(), "--stop-with-stdin"},
      environment, true);
  ASSERT_EQ(platform::testing::readLine(broker), "ready " + socket.string());

  auto client = platform::sim::SimDeskClient::connect(socket, [](std::function<void()> work) { work(); },
                                                      platform::Clock::monotonic());
  ASSERT_TRUE(client) << client.error().description();
  platform::sim::SimDeskDriver driver(*client);
  ASSERT_TRUE((*client)->request("hello", {{"role", "driver"}}));
  auto editor = driver.launch("org.example.editor", "Editor");
  ASSERT_TRUE(editor);
  auto field = driver.addField(*driver.addWindow(*editor, "Draft", {0, 0, 800, 600}), {});
  ASSERT_TRUE(field);
  ASSERT_TRUE(driver.focus(*field));

  auto first = platform::testing::startProgram({TAMSEL_HOTKEY_PROBE, lockFile.string()}, environment, true);
  const auto started = linesUntil(first, "ready ");
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back(), "ready pid=" + std::to_string(first.pid) + " running=1");
  EXPECT_TRUE(contains(started, "log info: CGEvent tap started"));

  using enum common::DictationKey;
  const auto rightOptionDown = driver.key({.type = platform::sim::KeyEventType::flagsChanged, .keyCode = common::keyCode(rightOption),
                                           .flags = common::deviceMask(rightOption) | 0x80000});
  ASSERT_TRUE(rightOptionDown);
  EXPECT_TRUE(rightOptionDown->swallowedByTap.has_value());
  const auto rightOptionUp = driver.key({.type = platform::sim::KeyEventType::flagsChanged, .keyCode = common::keyCode(rightOption)});
  ASSERT_TRUE(rightOptionUp);
  EXPECT_TRUE(rightOptionUp->swallowedByTap.has_value()) << "the release of a swallowed press";
  auto typed = driver.type("hi");
  ASSERT_TRUE(typed);
  auto returned = driver.press(36, 0, "\r");
  ASSERT_TRUE(returned);
  EXPECT_TRUE(returned->swallowedByTap.has_value());
  const auto tag = common::tamselRouteBoundReturnEventUserData(*platform::Uuid::parse("01020304-0000-4000-8000-000000000000"));
  auto tagged = driver.press(36, 0, "\r", tag);
  ASSERT_TRUE(tagged);
  EXPECT_FALSE(tagged->swallowedByTap.has_value());

  auto text = driver.field(*field);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, u"hi");
  ASSERT_EQ(text->submissions.size(), 1u) << "only the tagged Return reached the field";
  EXPECT_EQ(text->submissions[0].sourceUserData, tag);

  // A second copy of the application finds the keyboard owned and names the owner.
  auto second = platform::testing::startProgram({TAMSEL_HOTKEY_PROBE, lockFile.string()}, environment, true);
  const auto refused = linesUntil(second, "ready ");
  ASSERT_FALSE(refused.empty());
  EXPECT_TRUE(refused.back().ends_with(" running=0")) << refused.back();
  EXPECT_TRUE(contains(refused, "log info: CGEvent tap not started: org.tamsel.test " + std::to_string(first.pid) +
                                    " owns the keyboard"));
  platform::testing::finishProgram(second);

  const auto output = platform::testing::finishProgram(first).output;
  for (const auto* line : {"call down", "call up", "call other 0", "call enter", "log info: ROpt down → swallow=true",
                           "log info: ROpt up → swallow=true (handler wanted false)",
                           "log info: Route-bound Return bypassed hotkey handling correlation=4030201", "log info: CGEvent tap stopped"}) {
    EXPECT_NE(output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << output;
  }
  platform::testing::finishProgram(broker);
}

}  // namespace
}  // namespace tamsel::app::capture
