// The dictation key from the GlobalShortcuts portal: the real xdg-desktop-portal on a private
// session bus, with a test backend (global_shortcuts_backend.py, found through
// XDG_DESKTOP_PORTAL_DIR and XDG_CURRENT_DESKTOP) that grants the session, binds the shortcut and
// sends its Activated and Deactivated signals, which reach the taps' trigger as press and release.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/event_tap/global_shortcuts_portal.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::event_tap {
namespace {

constexpr const char* portalProgram = "/usr/libexec/xdg-desktop-portal";

struct Programs {
  std::vector<testing::RunningProgram> running;
  ~Programs() {
    for (auto program = running.rbegin(); program != running.rend(); ++program) testing::stopProgram(*program);
  }
};

void send(const testing::RunningProgram& program, const std::string& line) {
  const std::string text = line + "\n";
  ASSERT_EQ(::write(program.input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(GlobalShortcutsPortal, ActivatedAndDeactivatedAreTheKeysPressAndRelease) {
  if (::access(portalProgram, X_OK) != 0) GTEST_SKIP() << "needs xdg-desktop-portal (scripts/wayland installs it)";
  testing::TempFolder folder("portal");
  const auto portals = folder.path() / "portals";
  const auto runtime = folder.path() / "runtime";
  std::filesystem::create_directories(portals);
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::ofstream(portals / "tamseltest.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.TamselTest\n"
                                                  "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                                                  "UseIn=tamseltest\n";
  Programs programs;
  programs.running.reserve(3);  // the references below stay valid
  auto& bus = programs.running.emplace_back(testing::startProgram(
      testing::tiedToThisProcess({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                  "--address=unix:path=" + (folder.path() / "bus").string()}),
      {}, false, true));
  const std::string address = testing::readLine(bus);
  ASSERT_FALSE(address.empty());
  const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_RUNTIME_DIR=" + runtime.string(),
                                             "XDG_DESKTOP_PORTAL_DIR=" + portals.string(),
                                             "XDG_CURRENT_DESKTOP=tamseltest", "GSETTINGS_BACKEND=memory"};
  auto& backend = programs.running.emplace_back(testing::startProgram(
      testing::tiedToThisProcess({TAMSEL_PYTHON, platform::testing::sourcePath("platform/testing/desktop/global_shortcuts_backend.py")}),
      environment, true, true));
  ASSERT_EQ(testing::readLine(backend), "ready");
  programs.running.push_back(testing::startProgram(testing::tiedToThisProcess({portalProgram}), environment, false, true));
  auto waited = testing::runProgram({"gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.portal.Desktop"},
                                    environment);
  ASSERT_TRUE(WIFEXITED(waited.status) && WEXITSTATUS(waited.status) == 0) << waited.output;

  auto connection = session::SessionBus::connect(address, Clock::monotonic(), std::chrono::seconds(30));
  ASSERT_TRUE(connection.has_value()) << connection.error().description();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<KeyTriggerAction> heard;
  auto bound = GlobalShortcutsPortal::bind(*connection, {"Dictation", "ALT+F9", std::chrono::seconds(30)},
                                           Clock::monotonic(), [&](KeyTriggerAction action) {
                                             std::lock_guard guard(lock);
                                             heard.push_back(action);
                                             changed.notify_all();
                                           });
  ASSERT_TRUE(bound.has_value()) << bound.error().description();
  const auto line = testing::readLine(backend);
  EXPECT_TRUE(line.starts_with("bound /org/freedesktop/portal/desktop/session/")) << line;
  EXPECT_TRUE(line.ends_with(" dictation")) << line;

  for (const char* command : {"activate other", "activate dictation", "deactivate dictation"}) {
    send(backend, command);
    ASSERT_TRUE(testing::readLine(backend).starts_with("sent")) << command;
  }
  std::unique_lock wait(lock);
  ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(30), [&] { return heard.size() >= 2; }));
  EXPECT_EQ(heard, (std::vector<KeyTriggerAction>{KeyTriggerAction::press, KeyTriggerAction::release}))
      << "another shortcut's activation is not the dictation key's";
}

}  // namespace
}  // namespace tamsel::platform::event_tap
