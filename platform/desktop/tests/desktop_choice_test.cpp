// The choice of desktop between Wayland and the rest: the setting decides, else a Wayland display
// that accepts a connection; and the Wayland desktop's stand-ins and trigger taps.
#include <cstdlib>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/desktop/desktop.h"
#include "platform/session/notification_center.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::desktop {
namespace {

// A listening Unix socket at `path`, as a compositor's; closed with the object.
struct Listener {
  int fd = -1;
  explicit Listener(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  ~Listener() { ::close(fd); }
};

struct Environment {
  Environment() {
    for (const char* name : {"TAMSEL_DESKTOP", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~Environment() {
    for (const char* name : {"TAMSEL_DESKTOP", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
      ::unsetenv(name);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST(ChooseDesktopKind, AWaylandDisplayThatAnswersIsChosenUnlessTheSettingSaysOtherwise) {
  Environment environment;
  testing::TempFolder runtime("wayland-choice");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  EXPECT_FALSE(waylandDisplayAnswers()) << "no socket yet";
  EXPECT_NE(chooseDesktopKind(), DesktopKind::wayland);
  {
    Listener compositor((runtime.path() / "wayland-7").string());
    EXPECT_TRUE(waylandDisplayAnswers());
    EXPECT_EQ(chooseDesktopKind(), DesktopKind::wayland);
    ::setenv("TAMSEL_DESKTOP", "sim", 1);
    EXPECT_EQ(chooseDesktopKind(), DesktopKind::simulated);
    ::setenv("TAMSEL_DESKTOP", "x11", 1);
    EXPECT_EQ(chooseDesktopKind(), DesktopKind::x11);
    ::unsetenv("TAMSEL_DESKTOP");
    // A path names the socket itself.
    ::setenv("WAYLAND_DISPLAY", (runtime.path() / "wayland-7").c_str(), 1);
    EXPECT_TRUE(waylandDisplayAnswers());
  }
  EXPECT_FALSE(waylandDisplayAnswers()) << "a socket nobody listens on does not answer";
  ::setenv("TAMSEL_DESKTOP", "wayland", 1);
  EXPECT_EQ(chooseDesktopKind(), DesktopKind::wayland);
  session::NotificationCenter center;
  EXPECT_FALSE(connectWaylandDesktop({"org.example.test", "Test"}, [](std::function<void()> work) { work(); }, center,
                                     Clock::monotonic())
                   .has_value());
}

TEST(ConnectWaylandDesktop, TriggerTapsAndAStandInApplicationThatHoldsTheFocus) {
  Environment environment;
  testing::TempFolder runtime("wayland-desk");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-3", 1);
  Listener compositor((runtime.path() / "wayland-3").string());
  session::NotificationCenter center;
  auto desk = connectWaylandDesktop({"org.example.test", "Test", true}, [](std::function<void()> work) { work(); },
                                    center, Clock::monotonic());
  ASSERT_TRUE(desk.has_value()) << desk.error().description();
  EXPECT_EQ(desk->kind, DesktopKind::wayland);
  ASSERT_NE(desk->keyTriggerTaps, nullptr);
  EXPECT_EQ(desk->keyTrigger, nullptr) << "no session bus here: no trigger";
  auto front = desk->workspace->frontmostApplication();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->bundleIdentifier, "org.freedesktop.WaylandSession");
  EXPECT_EQ(front->processIdentifier, sim::firstSimulatedPid) << "the same pid in both programs";
  std::vector<event_tap::KeyEvent> seen;
  auto tap = desk->eventTaps->createTap(event_tap::flagsChangedMask, [&](const event_tap::KeyEvent& event) {
    seen.push_back(event);
    return true;
  });
  desk->keyTriggerTaps->trigger(event_tap::KeyTriggerAction::toggle);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].keyCode, 61);
}

}  // namespace
}  // namespace tamsel::platform::desktop
