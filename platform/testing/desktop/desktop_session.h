#pragma once
// Test support for the real-desktop lane: a private X11 desktop in a private folder (Xvfb on a free
// display, a session bus, the accessibility bus, openbox, and an IBus daemon when asked for) and the
// GTK 3 test window (test_window.py) with its plain, password, placeholder and pin entries.
//
// Tests of the lane start with TAMSEL_DESKTOP_LANE(session) (below), which skips the case, saying
// which package is missing, where the lane's packages are absent (scripts/desktop installs them).
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::testing::desktop {

// How long the harness waits for a program of the desktop to come up or answer before it fails.
inline constexpr std::chrono::seconds startBound{30};

struct DesktopOptions {
  // A Wayland desktop in place of the X11 one (the Wayland lane): headless sway, in a user namespace
  // where this process is root (sway refuses root), with a virtual keyboard that wtype holds so that
  // the seat has one; no X server or window manager, and an accessibility bus only with IBus (a Qt
  // field over IBus tells a password field over AT-SPI alone). GTK_IM_MODULE is "wayland"
  // (text-input-v3) unless IBus is asked for.
  bool wayland = false;
  // weston in place of sway (its X11 backend, on a private Xvfb): its input method is IBus's
  // ibus-wayland (input-method-v1), which a Qt 6 field reaches over text-input-v1, so the desktop
  // has an IBus daemon whether or not `ibus` says so, and an accessibility bus (a Qt password field is
  // known over AT-SPI alone there). No Xwayland or window manager.
  bool weston = false;
  bool ibus = false;                     // also a private ibus-daemon (IBUS_ADDRESS, --panel=disable)
  std::vector<std::string> environment{};  // "NAME=value" entries for every program of the desktop
  // The daemon's component folders (IBUS_COMPONENT_PATH); none: the desktop's own data folder, then
  // the system's; an empty list: IBUS_COMPONENT_PATH unset, so the daemon reads only the system's.
  std::optional<std::vector<std::filesystem::path>> ibusComponentFolders{};
};

// The first of the lane's programs and files that this machine lacks, empty when it has them all.
std::string missingLanePart(bool ibus = false, bool wayland = false, bool weston = false);
// What the Qt 6 test window (qt_test_window.py) needs and this machine lacks, empty when it has it all.
std::string missingQtTestWindowPart();
// What the GTK 4 test window (gtk4_test_window.py) needs and this machine lacks (with `ibus`, its
// IBus module too), empty when it has it all.
std::string missingGtk4TestWindowPart(bool ibus = false);

// Which toolkit's test window: GTK 3 (test_window.py), GTK 4 (gtk4_test_window.py: the entries
// "plain", "password", a Gtk.PasswordEntry, "placeholder" and "pin", hidden and of the PIN purpose;
// no geometry)
// or Qt 6 (qt_test_window.py: the entries "plain", "password" and "placeholder", and no geometry).
enum class Toolkit { gtk, gtk4, qt };

class TestWindow;

class DesktopSession {
 public:
  static std::expected<std::unique_ptr<DesktopSession>, std::string> start(DesktopOptions options = {});
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::filesystem::path& folder() const { return folder_.path(); }
  const std::string& display() const { return display_; }  // ":N"; empty on Wayland
  const std::string& waylandDisplay() const { return waylandDisplay_; }  // "wayland-…"; empty on X11
  bool onWeston() const { return weston_.has_value(); }
  bool hasAccessibilityBus() const { return accessibilityBus_; }
  const std::string& busAddress() const { return busAddress_; }
  const std::string& ibusAddress() const { return ibusAddress_; }
  // The environment of the desktop's programs: DISPLAY, DBUS_SESSION_BUS_ADDRESS, the XDG folders
  // (runtime, config, cache, data, state: subfolders of folder()), IBUS_ADDRESS (with ibus),
  // GTK_IM_MODULE=ibus, and the options' own entries.
  const std::vector<std::string>& environment() const { return environment_; }
  // Sets that environment in this process too, so that backends under test reach this desktop.
  // The session's end gives this process back the values it had before, so that the next case's
  // programs, which inherit them, do not see this desktop's (its TAMSEL_INPUT_METHOD, IBUS_ADDRESS).
  void enter() const;

  // Starts the test window (with `extraEnvironment` besides the desktop's) and waits for its ready line.
  std::expected<std::unique_ptr<TestWindow>, std::string> openTestWindow(
      const std::vector<std::string>& extraEnvironment = {}, Toolkit toolkit = Toolkit::gtk) const;

  // Ends the IBus daemon (with the engines and services it started) and starts a new one at the same
  // address, which reads the component folders anew, as `ibus restart` after installing an engine.
  // Clients connected before it lose their input contexts. On weston the compositor is started anew
  // after it too: ibus-wayland ends with the daemon it served, and weston starts its input method
  // only at its own start.
  std::expected<void, std::string> restartIBus();

  // Ends the X server (SIGTERM, then SIGKILL), as a user's X session ends: every client loses its
  // connection. The buses and the IBus daemon stay.
  void endDisplay();

  // Runs a program on this desktop to its end (xprop, gdbus) and returns what it printed.
  Finished run(const std::vector<std::string>& argv) const;

 private:
  DesktopSession();
  std::expected<void, std::string> startAll(DesktopOptions options);
  std::expected<void, std::string> startX11();   // the accessibility bus and openbox
  std::expected<void, std::string> startAccessibilityBus();
  std::expected<void, std::string> startSway();  // sway and the keyboard wtype holds
  std::expected<void, std::string> startWeston();  // on the desktop's Xvfb, ibus-wayland its input method
  std::expected<void, std::string> startIBus();
  // Starts a program in its own process group and reads its first line of output (its ready signal).
  std::expected<std::string, std::string> launch(const std::vector<std::string>& argv, const std::string& what);
  std::string endedPrograms() const;

  TempFolder folder_;
  std::string display_;
  std::string waylandDisplay_;
  std::string busAddress_;
  std::string ibusAddress_;
  std::vector<std::string> environment_;
  std::vector<RunningProgram> programs_;  // in start order; stopped in reverse
  std::optional<std::size_t> xServer_;     // its place in programs_
  std::optional<std::size_t> ibusDaemon_;  // its place in programs_
  std::optional<std::size_t> weston_;      // its place in programs_
  bool accessibilityBus_ = false;
  bool systemComponentsOnly_ = false;       // IBUS_COMPONENT_PATH left unset
  // What enter() replaced in this process: each name with its value before (none: unset).
  mutable std::vector<std::pair<std::string, std::optional<std::string>>> replaced_;
};

// One JSON line the test window printed.
using WindowEvent = nlohmann::json;

class TestWindow {
 public:
  explicit TestWindow(RunningProgram program);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  std::int32_t pid() const { return pid_; }
  std::uint64_t windowID() const { return window_; }  // the X11 window id of its top-level window

  // Sends one command (see test_window.py).
  void send(const nlohmann::json& command);
  void focus(const std::string& entry);
  void setText(const std::string& entry, const std::string& text, int caretCodePoint = -1);
  void select(const std::string& entry, int start, int end);
  // The entry's frame and its characters' rectangles, in root pixels: {"frame": [x, y, w, h],
  // "characters": [[x, y, w, h]...]}.
  std::expected<WindowEvent, std::string> geometry(const std::string& entry);

  // Waits (up to `bound`) for an event after the first `from` events that `match` accepts; returns it.
  std::expected<WindowEvent, std::string> waitFor(const std::function<bool(const WindowEvent&)>& match,
                                                  std::size_t from = 0,
                                                  std::chrono::milliseconds bound = startBound);
  // Waits until the latest change of `entry` satisfies `match` (or it already does).
  std::expected<WindowEvent, std::string> waitForState(const std::string& entry,
                                                       const std::function<bool(const WindowEvent&)>& match,
                                                       std::chrono::milliseconds bound = startBound);
  // Every event so far, in order.
  std::vector<WindowEvent> events() const;
  std::size_t eventCount() const;

 private:
  void readLines();

  RunningProgram program_;
  std::int32_t pid_ = 0;
  std::uint64_t window_ = 0;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<WindowEvent> events_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace tamsel::platform::testing::desktop

// Skips the case where the lane cannot run, else starts `session` (a std::unique_ptr<DesktopSession>)
// with the given options and enters it; a desktop that fails to start fails the case.
#define TAMSEL_DESKTOP_LANE(session, ...)                                                              \
  ::tamsel::platform::testing::desktop::DesktopOptions session##Options{__VA_ARGS__};                 \
  if (auto missing = ::tamsel::platform::testing::desktop::missingLanePart(                           \
          session##Options.ibus, session##Options.wayland, session##Options.weston);                  \
      !missing.empty()) {                                                                              \
    GTEST_SKIP() << "the lane needs " << missing                                                       \
                 << (session##Options.wayland || session##Options.weston ? " (scripts/wayland installs it)" \
                                                                         : " (scripts/desktop installs it)"); \
  }                                                                                                    \
  auto session##Started = ::tamsel::platform::testing::desktop::DesktopSession::start(session##Options); \
  ASSERT_TRUE(session##Started.has_value()) << session##Started.error();                              \
  auto session = std::move(*session##Started);                                                         \
  session->enter()
