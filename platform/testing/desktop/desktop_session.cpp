#include "platform/testing/desktop/desktop_session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/build_paths.h"

namespace tamsel::platform::testing::desktop {

namespace {

using Clock = std::chrono::steady_clock;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    auto end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    auto candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool matches(const std::string& pattern) {
  glob_t found{};
  bool any = ::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  ::globfree(&found);
  return any;
}

// Ends a program and the group it leads: SIGTERM, so that Xvfb and the buses remove their sockets,
// then SIGKILL for whatever is left after a short bound.
void endProgram(RunningProgram& program) {
  if (program.pid <= 0) return;
  pid_t target = program.group ? -program.pid : program.pid;
  ::kill(target, SIGTERM);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, program.pid, 0));
  if (pidfd >= 0) {
    pollfd exited{.fd = pidfd, .events = POLLIN, .revents = 0};
    ::poll(&exited, 1, 5000);
    ::close(pidfd);
  }
  ::kill(target, SIGKILL);
  if (program.input >= 0) ::close(std::exchange(program.input, -1));
  if (program.output >= 0) ::close(std::exchange(program.output, -1));
  ::waitpid(std::exchange(program.pid, -1), nullptr, 0);
}

}  // namespace

std::string missingLanePart(bool ibus, bool wayland, bool weston) {
  std::vector<std::string> programs{"dbus-daemon", "gdbus"};
  if (wayland) programs.insert(programs.end(), {"sway", "swaymsg", "wtype", "unshare"});
  if (weston) programs.insert(programs.end(), {"Xvfb", "weston"});
  if (!wayland && !weston) programs.insert(programs.end(), {"Xvfb", "openbox"});
  for (const auto& program : programs) {
    if (!onPath(program)) return "the program " + program;
  }
  if (!wayland && !matches("/usr/libexec/at-spi-bus-launcher")) return "at-spi2-core (at-spi-bus-launcher)";
  if (weston && !matches("/usr/libexec/ibus-wayland")) return "ibus-wayland";
  if (!matches("/usr/lib/python3/dist-packages/gi/__init__.py")) return "python3-gi";
  if (!matches("/usr/lib/*/girepository-1.0/Gtk-3.0.typelib")) return "gir1.2-gtk-3.0";
  if (ibus || weston) {
    if (!onPath("ibus-daemon")) return "ibus (ibus-daemon)";
    if (!matches("/usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so")) return "ibus-gtk3";
  }
  return {};
}

std::string missingQtTestWindowPart() {
  if (!matches("/usr/lib/python3/dist-packages/PyQt6/QtWidgets*.so")) return "python3-pyqt6";
  if (!matches("/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so")) return "qt6-wayland";
  return {};
}

std::string missingGtk4TestWindowPart(bool ibus) {
  if (!matches("/usr/lib/*/girepository-1.0/Gtk-4.0.typelib")) return "gir1.2-gtk-4.0";
  if (ibus && !matches("/usr/lib/*/gtk-4.0/4.0.0/immodules/libim-ibus.so")) return "ibus-gtk4";
  return {};
}

DesktopSession::DesktopSession() : folder_("desktop") {}

DesktopSession::~DesktopSession() {
  for (auto program = programs_.rbegin(); program != programs_.rend(); ++program) endProgram(*program);
  for (auto entry = replaced_.rbegin(); entry != replaced_.rend(); ++entry) {
    if (entry->second) {
      ::setenv(entry->first.c_str(), entry->second->c_str(), 1);
    } else {
      ::unsetenv(entry->first.c_str());
    }
  }
}

std::expected<std::unique_ptr<DesktopSession>, std::string> DesktopSession::start(DesktopOptions options) {
  std::unique_ptr<DesktopSession> session(new DesktopSession());
  if (auto started = session->startAll(std::move(options)); !started) return std::unexpected(started.error());
  return session;
}

std::expected<std::string, std::string> DesktopSession::launch(const std::vector<std::string>& argv,
                                                               const std::string& what) {
  auto program = startProgram(tiedToThisProcess(argv), environment_, false, true);
  if (program.pid <= 0) return std::unexpected("cannot start " + what);
  programs_.push_back(std::move(program));
  auto line = readLineWithin(programs_.back().output, startBound);
  if (!line)
    return std::unexpected(what + ": " + (line.error() == NoLine::ended
                                              ? std::string("it ended before it was ready")
                                              : "no answer within " + std::to_string(startBound.count()) + " ms"));
  return *line;
}

std::expected<void, std::string> DesktopSession::startAll(DesktopOptions options) {
  auto path = folder_.path();
  for (const char* sub : {"runtime", "config", "cache", "data", "state"}) std::filesystem::create_directory(path / sub);
  std::filesystem::permissions(path / "runtime", std::filesystem::perms::owner_all);
  // The options' entries come first, so that they win over the harness's own.
  environment_ = options.environment;
  environment_.insert(environment_.end(),
                      {"XDG_RUNTIME_DIR=" + (path / "runtime").string(), "XDG_CONFIG_HOME=" + (path / "config").string(),
                       "XDG_CACHE_HOME=" + (path / "cache").string(), "XDG_DATA_HOME=" + (path / "data").string(),
                       "XDG_STATE_HOME=" + (path / "state").string(), "GSETTINGS_BACKEND=memory",
                       // The player's search for cast renderers would reach the machine's network.
                       "TAMSEL_RENDERER_SEARCH=off"});

  // The display first: the bus hands its environment to the services it starts.
  if (options.wayland) {
    if (auto started = startSway(); !started) return started;
  } else {
    if (options.weston) options.ibus = true;
    // -noreset: the server otherwise resets when its last client goes, closing the connections of
    // clients that were just then connecting (the window manager among them).
    auto display =
        launch({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, "Xvfb");
    if (!display) return std::unexpected(display.error());
    xServer_ = programs_.size() - 1;
    display_ = ":" + *display;
    environment_.push_back("DISPLAY=" + display_);
  }
  if (options.weston) {
    // Named before weston listens there, so that the IBus daemon started before it (weston starts
    // its input method at once) hands it to the engines it starts.
    waylandDisplay_ = "wayland-weston";
    environment_.insert(environment_.end(), {"WAYLAND_DISPLAY=" + waylandDisplay_, "XDG_CURRENT_DESKTOP=weston",
                                             "GDK_BACKEND=wayland", "QT_QPA_PLATFORM=wayland", "NO_AT_BRIDGE=1"});
  }

  // Not forked, so that it stays in the group this harness ends.
  auto bus = launch({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (path / "bus").string(),
                     "--print-address=1"},
                    "the session bus");
  if (!bus) return std::unexpected(bus.error());
  busAddress_ = *bus;
  environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);

  if (!options.wayland && !options.weston) {
    if (auto started = startX11(); !started) return started;
  } else if (options.weston || options.ibus) {
    // Qt's fields on ibus-wayland, and over IBus's own module on sway, tell a password field over
    // AT-SPI alone.
    if (auto started = startAccessibilityBus(); !started) return started;
  }
  if (options.ibus) {
    ibusAddress_ = "unix:path=" + (path / "ibus").string();
    environment_.push_back("IBUS_ADDRESS=" + ibusAddress_);
    // The daemon reads no user folder of components unless this names one: the desktop's own
    // folder first (where registrations are written), then the system's engines.
    std::vector<std::filesystem::path> components{path / "data" / "ibus" / "component", "/usr/share/ibus/component"};
    if (options.ibusComponentFolders) components = *options.ibusComponentFolders;
    systemComponentsOnly_ = components.empty();
    // The daemon inherits this process's environment besides the desktop's.
    if (systemComponentsOnly_) ::unsetenv("IBUS_COMPONENT_PATH");
    if (!systemComponentsOnly_) {
      std::string list;
      for (const auto& folder : components) list += (list.empty() ? "" : ":") + folder.string();
      environment_.push_back("IBUS_COMPONENT_PATH=" + list);
    }
    if (auto daemon = startIBus(); !daemon) return daemon;
    if (options.weston) {
      if (auto started = startWeston(); !started) return started;
    }
    environment_.push_back("GTK_IM_MODULE=ibus");
  } else if (options.wayland) {
    environment_.push_back("GTK_IM_MODULE=wayland");  // text-input-v3
  } else {
    // Without a daemon the window types through GTK's own context.
    environment_.push_back("GTK_IM_MODULE=gtk-im-context-simple");
  }
  return {};
}

std::expected<void, std::string> DesktopSession::startSway() {
  const auto path = folder_.path();
  const auto config = path / "sway.config";
  // Its start-up command says when it serves; no Xwayland: the lane is Wayland alone. Tamsel's
  // windows do not take the focus as they open (sway focuses every new window, and Qt's
  // no-focus hint does not reach a Wayland compositor): the pill would take it from the field.
  std::ofstream(config) << "xwayland disable\nno_focus [app_id=\"^Tamsel$\"]\nexec echo sway-ready\n";
  std::vector<std::string> argv{"sway", "--config", config.string()};
  if (::geteuid() == 0) argv.insert(argv.begin(), {"unshare", "--user", "--map-user=1000", "--map-group=1000"});
  environment_.insert(environment_.end(), {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                                           "XDG_CURRENT_DESKTOP=sway", "GDK_BACKEND=wayland", "QT_QPA_PLATFORM=wayland",
                                           "DISPLAY=", "NO_AT_BRIDGE=1",
                                           // sway listens where this names (swaymsg reads it too)
                                           "SWAYSOCK=" + (path / "runtime" / "sway-ipc.sock").string()});
  auto ready = launch(argv, "sway");
  if (!ready) return std::unexpected(ready.error());
  for (const auto& entry : std::filesystem::directory_iterator(path / "runtime")) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock")) waylandDisplay_ = name;
  }
  if (waylandDisplay_.empty()) return std::unexpected("sway: no Wayland socket");
  environment_.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
  // A keyboard for the seat, so that windows get the keyboard focus and with it the text input.
  auto keyboard = startProgram(tiedToThisProcess({"wtype", "-s", "86400000"}), environment_, false, true);
  if (keyboard.pid <= 0) return std::unexpected("cannot start wtype");
  programs_.push_back(std::move(keyboard));
  for (auto deadline = Clock::now() + startBound; Clock::now() < deadline;) {
    auto inputs = run({"swaymsg", "-t", "get_inputs", "--raw"});
    if (inputs.output.find("\"keyboard\"") != std::string::npos) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("sway never saw wtype's keyboard" + endedPrograms());
}

std::expected<void, std::string> DesktopSession::startWeston() {
  const auto path = folder_.path();
  const auto config = path / "weston.ini";
  // No panel, so that the test windows open at the top left as on the other desktops.
  std::ofstream(config) << "[core]\nxwayland=false\n[shell]\npanel-position=none\n"
                           "[input-method]\npath=/usr/libexec/ibus-wayland\n";
  auto compositor = startProgram(tiedToThisProcess({"weston", "--backend=x11-backend.so", "--config=" + config.string(),
                                                    "--socket=" + waylandDisplay_, "--width=1024", "--height=700",
                                                    "--log=" + (path / "weston.log").string()}),
                                 environment_, false, true);
  if (compositor.pid <= 0) return std::unexpected("cannot start weston");
  programs_.push_back(std::move(compositor));
  weston_ = programs_.size() - 1;
  // It prints no ready line: it serves once its socket answers.
  const auto socketPath = path / "runtime" / waylandDisplay_;
  for (auto deadline = Clock::now() + startBound; Clock::now() < deadline;) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (answered) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("weston never served " + socketPath.string() + endedPrograms());
}

// The X11 desktop's services on its display: the accessibility bus and the window manager.
std::expected<void, std::string> DesktopSession::startX11() {
  if (auto started = startAccessibilityBus(); !started) return started;
  // openbox runs its start-up command once it manages the screen.
  auto manager = launch({"openbox", "--sm-disable", "--startup", "echo openbox-ready"}, "openbox");
  if (!manager) return std::unexpected(manager.error());
  return {};
}

std::expected<void, std::string> DesktopSession::startAccessibilityBus() {
  // SIGTERM at this process's death: the launcher then ends the bus's dbus-daemon, which it starts
  // untied; killed, it would leave that daemon holding ctest's output pipe.
  auto launcher = startProgram(tiedToThisProcess({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, "TERM"),
                               environment_, false, true);
  if (launcher.pid <= 0) return std::unexpected("cannot start the accessibility bus");
  programs_.push_back(std::move(launcher));
  auto a11y = run({"gdbus", "wait", "--session", "--timeout", std::to_string(startBound.count()), "org.a11y.Bus"});
  if (!WIFEXITED(a11y.status) || WEXITSTATUS(a11y.status) != 0) return std::unexpected("the accessibility bus never came up");
  accessibilityBus_ = true;
  return {};
}

std::expected<void, std::string> DesktopSession::startIBus() {
  // ibus-daemon replaces the death signal it is started with by its own (SIGUSR1, whose handler can hang:
  // a killed case's daemon was seen holding the case's output minutes later), so a tied shell is its
  // parent and ends the daemon's group, which it leads, with SIGKILL.
  auto daemon = startProgram(
      tiedToThisProcess({"/bin/sh", "-c",
                         "trap 'kill -KILL -$daemon 2>/dev/null; kill -KILL $daemon 2>/dev/null; exit 143' TERM; "
                         "ibus-daemon \"$@\" & daemon=$!; wait $daemon",
                         "ibus-daemon", "--panel=disable", "--emoji-extension=disable", "--cache=none",
                         "--address=" + ibusAddress_},
                        "TERM"),
      environment_, false, true);
  if (daemon.pid <= 0) return std::unexpected("cannot start ibus-daemon");
  programs_.push_back(std::move(daemon));
  ibusDaemon_ = programs_.size() - 1;
  // The daemon names nothing on the session bus: it is up once its own bus answers.
  for (auto deadline = Clock::now() + startBound; Clock::now() < deadline;) {
    auto ping = run({"gdbus", "call", "--address", ibusAddress_, "--dest", "org.freedesktop.IBus", "--object-path",
                     "/org/freedesktop/IBus", "--method", "org.freedesktop.DBus.Peer.Ping"});
    if (WIFEXITED(ping.status) && WEXITSTATUS(ping.status) == 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected("ibus-daemon never came up");
}

void DesktopSession::endDisplay() {
  if (xServer_) endProgram(programs_[*xServer_]);
}

std::expected<void, std::string> DesktopSession::restartIBus() {
  if (!ibusDaemon_) return std::unexpected("this desktop has no IBus daemon");
  if (weston_) endProgram(programs_[*weston_]);
  // Ended with its group, so that the engines and the configuration service it started go too.
  endProgram(programs_[*ibusDaemon_]);
  std::error_code ignored;
  std::filesystem::remove(folder_.path() / "ibus", ignored);
  if (auto started = startIBus(); !started || !weston_) return started;
  std::filesystem::remove(folder_.path() / "runtime" / waylandDisplay_, ignored);
  std::filesystem::remove(folder_.path() / "runtime" / (waylandDisplay_ + ".lock"), ignored);
  return startWeston();
}

void DesktopSession::enter() const {
  auto replace = [&](const std::string& name) {
    for (const auto& [known, _] : replaced_) {
      if (known == name) return;
    }
    const char* before = std::getenv(name.c_str());
    replaced_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
  };
  // Also gone for the programs started from here, which inherit this process's environment.
  if (systemComponentsOnly_) {
    replace("IBUS_COMPONENT_PATH");
    ::unsetenv("IBUS_COMPONENT_PATH");
  }
  // The first entry of a name wins, as it does for the programs of the desktop.
  for (auto entry = environment_.rbegin(); entry != environment_.rend(); ++entry) {
    const auto equals = entry->find('=');
    const std::string name = entry->substr(0, equals);
    replace(name);
    ::setenv(name.c_str(), entry->substr(equals + 1).c_str(), 1);
  }
}

// The desktop's programs that have ended (left unreaped for endProgram), with how: for a failure
// that a vanished part of the desktop explains.
std::string DesktopSession::endedPrograms() const {
  std::string ended;
  for (const auto& program : programs_) {
    siginfo_t info{};
    if (program.pid <= 0 || ::waitid(P_PID, static_cast<id_t>(program.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != program.pid)
      continue;
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(program.pid) + "/comm");  // a zombie keeps its name
    if (!std::getline(comm, name)) name = "pid " + std::to_string(program.pid);
    ended += "; " + name + (info.si_code == CLD_EXITED ? " exited with status " : " ended by signal ") +
             std::to_string(info.si_status);
  }
  return ended.empty() ? std::string("; every program of the desktop still runs") : ended;
}

Finished DesktopSession::run(const std::vector<std::string>& argv) const { return runProgram(argv, environment_); }

std::expected<std::unique_ptr<TestWindow>, std::string> DesktopSession::openTestWindow(
    const std::vector<std::string>& extraEnvironment, Toolkit toolkit) const {
  if (toolkit == Toolkit::qt) {
    if (auto missing = missingQtTestWindowPart(); !missing.empty()) return std::unexpected("the Qt test window needs " + missing);
  }
  if (toolkit == Toolkit::gtk4) {
    if (auto missing = missingGtk4TestWindowPart(); !missing.empty()) return std::unexpected("the GTK 4 test window needs " + missing);
  }
  std::vector<std::string> environment(extraEnvironment);
  environment.insert(environment.end(), environment_.begin(), environment_.end());
  const char* script = toolkit == Toolkit::qt     ? TAMSEL_QT_TEST_WINDOW
                       : toolkit == Toolkit::gtk4 ? TAMSEL_GTK4_TEST_WINDOW
                                                  : TAMSEL_TEST_WINDOW;
  auto program = startProgram(tiedToThisProcess({TAMSEL_TEST_WINDOW_PYTHON, platform::testing::sourcePath(script)}), environment, true);
  if (program.pid <= 0) return std::unexpected("cannot start the test window");
  auto window = std::make_unique<TestWindow>(std::move(program));
  auto ready = window->waitFor([](const WindowEvent& e) { return e.value("event", "") == "ready"; });
  if (!ready) return std::unexpected("the test window: " + ready.error() + endedPrograms());
  return window;
}

TestWindow::TestWindow(RunningProgram program) : program_(std::move(program)), reader_([this] { readLines(); }) {}

TestWindow::~TestWindow() {
  endProgram(program_);
  reader_.join();
}

void TestWindow::readLines() {
  int fd = program_.output;
  std::string line;
  char buffer[4096];
  for (;;) {
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        line.push_back(buffer[i]);
        continue;
      }
      auto event = nlohmann::json::parse(line, nullptr, false);
      line.clear();
      if (event.is_discarded() || !event.is_object()) continue;
      std::lock_guard guard(lock_);
      if (event.value("event", "") == "ready") {
        pid_ = event.value("pid", 0);
        window_ = event.value("window", std::uint64_t{0});
      }
      events_.push_back(std::move(event));
      changed_.notify_all();
    }
  }
  std::lock_guard guard(lock_);
  ended_ = true;
  changed_.notify_all();
}

void TestWindow::send(const nlohmann::json& command) {
  auto line = command.dump() + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    auto wrote = ::write(program_.input, line.data() + written, line.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    written += static_cast<std::size_t>(wrote);
  }
}

void TestWindow::focus(const std::string& entry) {
  auto from = eventCount();
  send({{"focus", entry}});
  (void)waitFor([&](const WindowEvent& e) { return e.value("event", "") == "focused"; }, from);
}

void TestWindow::setText(const std::string& entry, const std::string& text, int caretCodePoint) {
  send({{"set", entry}, {"text", text}, {"caret", caretCodePoint}});
}

void TestWindow::select(const std::string& entry, int start, int end) {
  send({{"select", entry}, {"start", start}, {"end", end}});
}

std::expected<WindowEvent, std::string> TestWindow::geometry(const std::string& entry) {
  auto from = eventCount();
  send({{"geometry", entry}});
  return waitFor([&](const WindowEvent& e) { return e.value("event", "") == "geometry" && e.value("entry", "") == entry; },
                 from);
}

std::expected<WindowEvent, std::string> TestWindow::waitFor(const std::function<bool(const WindowEvent&)>& match,
                                                            std::size_t from, std::chrono::milliseconds bound) {
  std::unique_lock guard(lock_);
  std::size_t seen = from;
  std::optional<WindowEvent> found;
  bool done = changed_.wait_for(guard, bound, [&] {
    for (; seen < events_.size(); ++seen) {
      if (match(events_[seen])) {
        found = events_[seen];
        return true;
      }
    }
    return ended_;
  });
  if (found) return *found;
  return std::unexpected(done ? std::string("the test window ended") : std::string("no such event from the test window"));
}

std::expected<WindowEvent, std::string> TestWindow::waitForState(const std::string& entry,
                                                                 const std::function<bool(const WindowEvent&)>& match,
                                                                 std::chrono::milliseconds bound) {
  std::unique_lock guard(lock_);
  std::optional<WindowEvent> found;
  bool done = changed_.wait_for(guard, bound, [&] {
    for (auto e = events_.rbegin(); e != events_.rend(); ++e) {
      if (e->value("event", "") != "change" || e->value("entry", "") != entry) continue;
      if (match(*e)) found = *e;
      break;
    }
    return found.has_value() || ended_;
  });
  if (found) return *found;
  return std::unexpected(done ? std::string("the test window ended") : std::string("the entry never reached that state"));
}

std::vector<WindowEvent> TestWindow::events() const {
  std::lock_guard guard(lock_);
  return events_;
}

std::size_t TestWindow::eventCount() const {
  std::lock_guard guard(lock_);
  return events_.size();
}

}  // namespace tamsel::platform::testing::desktop
