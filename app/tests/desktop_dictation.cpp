#include "app/tests/desktop_dictation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <expected>
#include <iostream>
#include <csignal>
#include <fstream>
#include <cmath>
#include <cctype>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <X11/keysym.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/desktop/ibus_desktop.h"
#include "platform/input_sources/ibus_input_sources.h"
#include "platform/input_sources/input_sources.h"
#include "platform/session/notification_center.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/desktop/xtest_keyboard.h"

namespace tamsel::app::desktop_dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::desktop::WindowEvent;
using Steady = std::chrono::steady_clock;

// The plain entry shows the whole sentence as marked text: what each dictation's held key waits for.
bool plainShowsTheSentence(const WindowEvent& e) {
  return e.value("entry", "") == "plain" && e.value("preedit", "") == "hello world";
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = Steady::now() + bound;
  while (!condition()) {
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program of the test (killed with its group if the case ends before it did) and how it ended.
struct Program {
  platform::testing::RunningProgram running;
  std::optional<int> status;

  bool ended() {
    int wait = 0;
    if (!status && ::waitpid(running.pid, &wait, WNOHANG) == running.pid) {
      status = wait;
      running.pid = -1;  // reaped: nothing left to end
    }
    return status.has_value();
  }
};

// The last JSON line a lane script printed (GI may warn before it), or {"error": ...}.
nlohmann::json scriptAnswer(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  auto finished = platform::testing::runProgram(argv, environment);
  std::istringstream lines(finished.output);
  nlohmann::json answer = {{"error", "no answer: " + finished.output}};
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{")) answer = nlohmann::json::parse(line, nullptr, false);
  }
  return answer.is_discarded() ? nlohmann::json{{"error", finished.output}} : answer;
}

const std::string laneScripts = platform::testing::sourcePath("platform/testing/desktop/");


nlohmann::json screen(const platform::testing::desktop::DesktopSession& session, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {TAMSEL_PYTHON, laneScripts + "screen.py"});
  return scriptAnswer(arguments, session.environment());
}

// The desktop's accessibility switch (org.a11y.Status.IsEnabled) as gdbus prints it: "(<true>,)".
std::string desktopAccessibility(const platform::testing::desktop::DesktopSession& session) {
  auto read = platform::testing::runProgram({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                             "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Get",
                                             "org.a11y.Status", "IsEnabled"},
                                            session.environment());
  auto text = read.output;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The shots stay in the build folder, beside the views' snapshots.
fs::path shotsFolder() {
  const fs::path shots = fs::path(platform::testing::buildPath("snapshots/desktop"));
  fs::create_directories(shots);
  return shots;
}

// Shoots the screen while the marked text shows and looks below the plain entry's caret, after the
// marked text's last character as GTK lays it out. The pill's panel (48 × 48, dark where the window
// is light: its face, and all of it without a compositor) hangs from 6 above to 42 below the caret's
// box: AT-SPI's box is the character's line, the one GTK hands the input method its text area, 8
// pixels lower. In a band 80 wide (the pill may still glide after the caret) the rows from 6 to 30
// below the line must be at least half as dark as a face, and the rows from 54 to 78 (where a pill
// one line, 32 pixels, too low would be) hold less than a quarter of that. Empty when seen, else
// what was found.
std::string pillUnderCaret(const platform::testing::desktop::DesktopSession& session,
                           platform::testing::desktop::TestWindow& window) {
  const auto shot = (shotsFolder() / "pill-under-gtk-caret.png").string();
  if (auto taken = screen(session, {"shot", shot}); taken.contains("error")) return taken.dump();
  auto geometry = window.geometry("plain");
  if (!geometry || (*geometry)["characters"].empty()) return "no geometry of the entry";
  const auto last = (*geometry)["characters"].back();
  const int caretX = static_cast<int>(last[0].get<double>() + last[2].get<double>());
  const int caretBottom = static_cast<int>(last[1].get<double>() + last[3].get<double>());
  const int width = 80, height = 24, face = 44;
  auto darkBelow = [&](int offset) {
    std::vector<std::string> dark{"colour", shot, std::to_string(caretX - width / 2), std::to_string(caretBottom + offset),
                                  std::to_string(width), std::to_string(height), "0", "0", "0", "60"};
    return screen(session, dark).value("pixels", 0);
  };
  const int below = darkBelow(6), lineLower = darkBelow(54);
  if (below * 2 >= face * height && lineLower * 4 < below) return "";
  return std::to_string(below) + " dark pixels right below the caret at (" + std::to_string(caretX) + ", " +
         std::to_string(caretBottom) + "), " + std::to_string(lineLower) + " a line lower; the screen: " + shot;
}

}  // namespace

std::vector<std::string> sessionEnvironment(const fs::path& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  std::vector<std::string> variables;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() != '#' && line.find('=') != std::string::npos) variables.push_back(line);
  }
  return variables;
}

BuildKeys buildKeysOf(const fs::path& tamsel) {
  const auto info = nlohmann::json::parse(readText(fs::canonical(tamsel).parent_path() / "tamsel-info.json"));
  return {info.at("TamselAppGroup"), info.at("TamselInputBundleIdentifier"), info.at("TamselIDPrefix")};
}

void enableInputMethod(const std::string& bundleID) {
  platform::session::RecordingNotificationCenter center;
  auto sources = platform::desktop::connectIBusInputSources(center, platform::Clock::monotonic());
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->enable(bundleID), platform::input_sources::noErr);
}

void installEngine(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  const std::string bundleID = buildKeysOf(tamsel).inputMethodBundleID;
  {
    platform::session::RecordingNotificationCenter center;
    auto sources = platform::desktop::connectIBusInputSources(center, platform::Clock::monotonic());
    ASSERT_NE(sources, nullptr);
    ASSERT_EQ(sources->registerInputSource({bundleID, bundleID, "Tamsel", (tamsel.parent_path() / "TamselInput").string()}),
              platform::input_sources::noErr);
  }
  ASSERT_TRUE(session.restartIBus().has_value());
  enableInputMethod(bundleID);
}

namespace {

// One run of the resident program on the session's desktop: its speech, pack and settings, then the
// program itself, its log and the steps every dictation shares.
class ResidentRun {
 public:
  ResidentRun(platform::testing::desktop::DesktopSession& session, fs::path tamsel)
      : session_(session), tamsel_(std::move(tamsel)), folder_(session.folder()),
        appGroup_(buildKeysOf(tamsel_).appGroup),
        logFile_(folder_ / "data" / "tamsel" / appGroup_ / "tamsel.log"), errors_(folder_ / "tamsel.err") {}

  const fs::path& folder() const { return folder_; }
  bool logged(const std::string& text) const { return readText(logFile_).find(text) != std::string::npos; }
  std::size_t count(const std::string& text) const {
    const std::string log = readText(logFile_);
    std::size_t found = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++found;
    return found;
  }
  std::string diagnosis() const { return readText(errors_) + "\n" + readText(logFile_); }
  // A focus the daemon handles before it has switched the context's engine passes the engine by:
  // the plain entry is focused again (after `beforeEach`) until the engine reports an activation
  // beyond the first `activations`.
  bool refocusUntilActivated(platform::testing::desktop::TestWindow& window, std::size_t activations = 0,
                             const std::function<void()>& beforeEach = {}) const {
    for (int round = 0; round < 10; ++round) {
      if (beforeEach) beforeEach();
      window.focus("placeholder");
      window.focus("plain");
      if (eventually([&] { return count("IME: 🟢 ACTIVATE") > activations; }, 3s)) return true;
    }
    return false;
  }
  std::int32_t pid() const { return resident_ ? resident_->running.pid : -1; }
  // The speech holds the sentence twice, two seconds apart (before prepare).
  void speakTwice() { spokenTwice_ = true; }

  // The speech and the pack, as scripts/dictate makes them, and the settings that choose the pack;
  // `setupDone`: this user finished the setup and answered the lessons' welcome before, so that the
  // main window shows the overview with its Scratchpad.
  void prepare(bool setupDone = false) {
    const auto spoken = folder_ / "spoken.wav";
    ASSERT_EQ(platform::testing::runProgram(
                  {"espeak-ng", "-v", "en-us", "-s", "150", "-w", spoken.string(), "hello world"})
                  .status,
              0);
    if (spokenTwice_) {
      // The sentence, two seconds of silence, the sentence again: a second press right after the
      // first release hears the second (the device stays open between them).
      const auto once = folder_ / "spoken-once.wav";
      fs::rename(spoken, once);
      ASSERT_EQ(platform::testing::runProgram({"sh", "-c", "sox \"$0\" -p pad 0 2.0 | sox - \"$0\" \"$1\"", once.string(),
                                               spoken.string()})
                    .status,
                0);
    }
    ASSERT_EQ(platform::testing::runProgram(
                  {"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", speech().string()})
                  .status,
              0);
    const fs::path pack = fs::path(platform::testing::buildPath("default-pack"));
    auto made =
        platform::testing::runProgram({TAMSEL_PYTHON, platform::testing::sourcePath("tools/default_pack.py"), pack.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    // The programs keep their settings and data only in folders closed to others.
    fs::create_directories(folder_ / "config" / "tamsel");
    for (const char* sub : {"config", "config/tamsel", "data", "state", "cache"}) {
      fs::permissions(folder_ / sub, fs::perms::owner_all);
    }
    const auto settings = folder_ / "config" / "tamsel" / (appGroup_ + ".json");
    // Written through the checked writer, so that a failed write (a full disk) names its cause.
    auto written = platform::writeFileAtomically(
        settings, nlohmann::json{{"tamsel.asr.pack", pack.string()}}.dump() + "\n", 0600);
    ASSERT_TRUE(written.has_value()) << written.error().description();
    if (!setupDone) return;
    const auto standard = folder_ / "config" / "tamsel" / (buildKeysOf(tamsel_).idPrefix + ".json");
    written = platform::writeFileAtomically(standard, nlohmann::json{{"onboarding.completed", true}, {"lessons.welcomed", true}}.dump() + "\n", 0600);
    ASSERT_TRUE(written.has_value()) << written.error().description();
  }

  // Starts the program (with `extraEnvironment` besides the desktop's) and waits for its model, then
  // selects its input method with Tamsel's own helper (`select`: the IBus daemon's sources).
  void start(const std::vector<std::string>& extraEnvironment, const std::string& desktop = "x11", bool select = true) {
    environment_ = session_.environment();
    environment_.insert(environment_.begin(),
                        {"TAMSEL_DESKTOP=" + desktop, "TAMSEL_AUDIO_INPUT=file:" + speech().string()});
    environment_.insert(environment_.begin(), extraEnvironment.begin(), extraEnvironment.end());
    launch();
    if (::testing::Test::HasFatalFailure() || !select) return;
    auto selected = platform::testing::runProgram({tamsel_.string(), "input-method-select"}, environment_);
    ASSERT_EQ(selected.status, 0) << selected.output << diagnosis();
  }
  // Kills the program (its group) at once, as a crash would, and starts it again in the same
  // environment with `arguments`, the input method left as it was.
  void killAndRestart(const std::vector<std::string>& arguments) {
    ASSERT_TRUE(resident_ && !resident_->ended());
    ASSERT_EQ(::kill(-resident_->running.pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return resident_->ended(); }, 5s)) << diagnosis();
    launch(arguments);
  }

 private:
  // Starts the program in `environment_` and waits until its model has loaded.
  void launch(const std::vector<std::string>& arguments = {}) {
    resident_.reset();
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>\"$TAMSEL_TEST_ERRORS\"", tamsel_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = environment_;
    environment.insert(environment.begin(), "TAMSEL_TEST_ERRORS=" + errors_.string());
    resident_.emplace(platform::testing::startProgram(argv, environment,
                          false, true),
                      std::nullopt);
    ASSERT_TRUE(eventually(
        [&] { return readText(errors_).find("InferenceService: loaded") != std::string::npos || resident_->ended(); },
        120s))
        << diagnosis();
    ASSERT_FALSE(resident_->ended()) << diagnosis();
  }

 public:
  // Runs `Tamsel ARGUMENTS...` in the program's environment, as a compositor binding would.
  // Its output holds its errors too.
  platform::testing::Finished command(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", tamsel_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::testing::runProgram(argv, environment_);
  }
  const std::vector<std::string>& environment() const { return environment_; }

  // Selects the input method again after its engine died, as a user would through the switcher:
  // the IBus daemon starts no dead engine by itself, nor always takes it back at the first asking
  // (a selection right after the death fails until the daemon has seen the engine go): asked until
  // the selection holds.
  void selectTheInputMethodAgain() const {
    platform::testing::Finished selected;
    ASSERT_TRUE(eventually([&] { return (selected = command({"input-method-select"})).status == 0; }, 30s))
        << selected.output << diagnosis();
  }

  // Waits until the engine's activations are over and it is active: a key pressed in the middle of
  // the daemon's focus changes (each field activates and deactivates the engine) starts no dictation.
  void waitUntilActivationsSettle() {
    auto activationLines = [&] {
      std::istringstream lines(readText(logFile_));
      std::vector<bool> active;
      for (std::string line; std::getline(lines, line);) {
        if (line.find("IME: 🟢 ACTIVATE") != std::string::npos) active.push_back(true);
        if (line.find("IME: ⏭️ DEACTIVATE") != std::string::npos) active.push_back(false);
      }
      return active;
    };
    auto settled = [&] {
      const auto before = activationLines();
      std::this_thread::sleep_for(500ms);
      return !before.empty() && before.back() && activationLines() == before;
    };
    ASSERT_TRUE(eventually(settled, 10s)) << diagnosis();
  }

  // Ready for the next press: every dictation started has ended (its indicator ended or retired),
  // the keyboard tap is back in the event path (a main thread held up on a loaded machine takes it
  // out, and a press meanwhile is lost, as it is meant to be), and the engine's activations are over.
  void waitUntilReadyForTheKey() {
    waitUntilDictationsEnded();
    if (::testing::Test::HasFatalFailure()) return;
    waitUntilActivationsSettle();
  }
  void waitUntilDictationsEnded() {
    ASSERT_TRUE(eventually(
        [&] {
          return count("APP: INDICATOR PRESENTATION: session-") >= count("APP: SESSION START id=") &&
                 count("KEY WATCH GUARD tripped: mainStalled") == count("KEY WATCH GUARD recovered from mainStalled");
        },
        60s))
        << diagnosis();
  }

  // Whether a dictation beyond the first `startedBefore` has started and the latest one logged
  // `head`, its id and `tail`.
  bool latestDictationLogged(std::size_t startedBefore, const std::string& head, const std::string& tail = "") const {
    const std::string log = readText(logFile_);
    const std::string start = "SESSION START id=";
    std::size_t started = 0;
    std::size_t at = std::string::npos;
    for (auto found = log.find(start); found != std::string::npos; found = log.find(start, found + 1)) {
      ++started;
      at = found;
    }
    if (started <= startedBefore) return false;
    // Anywhere in the log: a refusal may be written before its dictation's start.
    return log.find(head + log.substr(at + start.size(), 8) + tail) != std::string::npos;
  }
  // The latest dictation has heard the sentence whole (its two words), shown or not.
  bool heardTheSentence(std::size_t startedBefore) const {
    return latestDictationLogged(startedBefore, "SESSION heard: id=", " words=2\n");
  }
  // Or was refused at its press: Tamsel's own reader saw a password field.
  bool heardOrRefused(std::size_t startedBefore) const {
    return heardTheSentence(startedBefore) || latestDictationLogged(startedBefore, "DICTATE refused session=");
  }

  // The dictations the log shows committed.
  int committedDictations() const {
    std::istringstream lines(readText(logFile_));
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      count += line.find("SESSION: finishIME done id=") != std::string::npos && line.ends_with("ime=committed");
    }
    return count;
  }

  // One dictation committed, and the caret-side pill shown once, below (or above) every caret
  // AT-SPI gave (4 points from it with the pill on, 1 with it off, 1 point of rounding), and
  // dismissed as completed (just after the commit).
  void expectOneCommitAndItsPill() {
    ASSERT_TRUE(eventually([&] { return committedDictations() > 0; }, 10s)) << diagnosis();
    EXPECT_EQ(committedDictations(), 1) << diagnosis();
    EXPECT_TRUE(eventually([&] { return logged("APP: INDICATOR PRESENTATION: session-ending-completed"); }, 5s))
        << diagnosis();
    std::istringstream lines(readText(logFile_));
    int shown = 0, pills = 0;
    const std::regex pill(R"(INDICATOR PILL: caret bottom=(-?\d+) top=(-?\d+) pill y=(-?\d+))");
    for (std::string line; std::getline(lines, line);) {
      shown += line.find("APP: INDICATOR SHOWN: session=") != std::string::npos;
      std::smatch m;
      if (!std::regex_search(line, m, pill)) continue;
      ++pills;
      const double bottom = std::stod(m[1]), top = std::stod(m[2]), y = std::stod(m[3]);
      bool near = false;
      for (const double want : {bottom - 32, bottom - 29, top + 4, top + 1}) near = near || std::abs(y - want) <= 1;
      EXPECT_TRUE(near) << "a pill away from its caret: " << line;
    }
    EXPECT_EQ(shown, 1) << diagnosis();
    EXPECT_GT(pills, 0) << "no caret placed the pill\n" << diagnosis();
  }

  // An orderly end: SIGTERM, exit status 0 within 5 s, its socket gone.
  void endInOrder() {
    ASSERT_EQ(::kill(resident_->running.pid, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return resident_->ended(); }, 5s)) << diagnosis();
    ASSERT_TRUE(WIFEXITED(*resident_->status)) << diagnosis();
    EXPECT_EQ(WEXITSTATUS(*resident_->status), 0) << diagnosis();
    EXPECT_TRUE(logged("APP: SHUTDOWN: quitting after")) << diagnosis();
    EXPECT_FALSE(fs::exists(folder_ / "runtime" / "tamsel" / appGroup_ / "tamsel.sock"));
  }

 private:
  fs::path speech() const { return folder_ / "speech.wav"; }

  platform::testing::desktop::DesktopSession& session_;
  fs::path tamsel_;
  fs::path folder_;
  std::string appGroup_;
  fs::path logFile_;
  fs::path errors_;
  std::vector<std::string> environment_;
  std::optional<Program> resident_;
  bool spokenTwice_ = false;
};

}  // namespace

namespace {

// The program started beside the test window, its engine active in the plain entry.
void startInThePlainEntry(ResidentRun& run, platform::testing::desktop::DesktopSession& session,
                          std::unique_ptr<platform::testing::desktop::TestWindow>& window, bool setupDone = false,
                          const std::vector<std::string>& environment = {},
                          platform::testing::desktop::Toolkit toolkit = platform::testing::desktop::Toolkit::gtk,
                          const std::vector<std::string>& windowEnvironment = {}) {
  run.prepare(setupDone);
  if (::testing::Test::HasFatalFailure()) return;
  auto opened = session.openTestWindow(windowEnvironment, toolkit);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  window = std::move(*opened);
  run.start(environment);
  if (::testing::Test::HasFatalFailure()) return;

  ASSERT_TRUE(run.refocusUntilActivated(*window)) << run.diagnosis();
  run.waitUntilActivationsSettle();
}

}  // namespace

void dictateOnce(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  ResidentRun run(session, tamsel);
  std::unique_ptr<platform::testing::desktop::TestWindow> opened;
  startInThePlainEntry(run, session, opened);
  if (::testing::Test::HasFatalFailure()) return;
  auto& window = *opened;

  // The dictation key is held until the whole sentence shows as marked text, then released.
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  const auto pressedAt = window.eventCount();
  keyboard.key(XK_Alt_R, true);
  auto marked = window.waitFor(plainShowsTheSentence, pressedAt, 60s);
  // The screen then shows the pill right below the entry's real caret, after the marked text's last
  // character (GTK's own layout): dark pixels where the light window was before. Shot again while
  // the key is held until it does: the pill is drawn, and glides to the caret, some frames later.
  std::string pillSeen = "no marked text";
  if (marked) eventually([&] { return (pillSeen = pillUnderCaret(session, window)).empty(); }, 30s);
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
  EXPECT_EQ(pillSeen, "") << run.diagnosis();
  EXPECT_EQ(marked->value("text", "?"), "") << "the marked text must not be committed while the key is held";
  // The commit replaces the marked text, the caret after it.
  auto committed = window.waitForState(
      "plain", [](const WindowEvent& e) { return e["text"] == "hello world " && e["caret"] == 12; }, 60s);
  ASSERT_TRUE(committed.has_value()) << committed.error() << "\n" << run.diagnosis();
  EXPECT_EQ(committed->value("preedit", "?"), "");
  // Committed once: the entry never held any other text.
  for (const auto& event : window.events()) {
    if (event.value("event", "") != "change" || event.value("entry", "") != "plain") continue;
    const std::string text = event.value("text", "");
    EXPECT_TRUE(text.empty() || text == "hello world ") << event.dump();
  }
  run.expectOneCommitAndItsPill();
  if (::testing::Test::HasFatalFailure()) return;
  run.endInOrder();
  if (::testing::Test::HasFatalFailure()) return;

  // Its grabs went with it: the dictation key and Return reach the window.
  const auto afterQuit = window.eventCount();
  keyboard.tap(XK_Alt_R);
  keyboard.tap(XK_Return);
  EXPECT_TRUE(window.waitFor([](const WindowEvent& e) { return e.value("event", "") == "activate"; }, afterQuit, 10s)
                  .has_value());
  EXPECT_TRUE(
      window
          .waitFor(
              [](const WindowEvent& e) { return e.value("event", "") == "key" && e.value("keyval", "") == "Alt_R"; },
              afterQuit, 10s)
          .has_value());
}

void dictateIntoSecureFields(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel,
                             platform::testing::desktop::Toolkit toolkit,
                             const std::vector<std::string>& windowEnvironment, bool windowAfterTamsel) {
  using platform::testing::desktop::Toolkit;
  ResidentRun run(session, tamsel);
  run.prepare(true);
  if (::testing::Test::HasFatalFailure()) return;
  std::unique_ptr<platform::testing::desktop::TestWindow> opened;
  auto openWindow = [&] {
    auto started = session.openTestWindow(windowEnvironment, toolkit);
    ASSERT_TRUE(started.has_value()) << started.error();
    opened = std::move(*started);
  };
  if (!windowAfterTamsel) openWindow();
  if (::testing::Test::HasFatalFailure()) return;
  if (windowAfterTamsel) {
    EXPECT_EQ(desktopAccessibility(session), "(<false>,)");
  }
  run.start({});
  if (::testing::Test::HasFatalFailure()) return;
  if (windowAfterTamsel) {
    // Tamsel switched the desktop's accessibility on as it started, and said so.
    EXPECT_EQ(desktopAccessibility(session), "(<true>,)") << run.diagnosis();
    EXPECT_EQ(run.count("APP: ACCESSIBILITY: switched the desktop's accessibility on"), 1u) << run.diagnosis();
    openWindow();
    if (::testing::Test::HasFatalFailure()) return;
  }
  auto& window = *opened;
  ASSERT_TRUE(run.refocusUntilActivated(window)) << run.diagnosis();
  run.waitUntilActivationsSettle();
  if (::testing::Test::HasFatalFailure()) return;

  // The secure entries: Qt's password line edit (no content purpose reaches the engine: only its
  // accessible role tells); GTK 3's hidden entry (no input method at all) and its visible entry of
  // the PIN purpose; GTK 4's password entry and its hidden entry of the PIN purpose.
  std::vector<std::string> secure{"password"};
  if (toolkit == Toolkit::gtk) window.send({{"purpose", "pin"}, {"value", "pin"}});
  if (toolkit != Toolkit::qt) secure.emplace_back("pin");
  for (const auto& entry : secure) window.setText(entry, "hunter2", -1);
  auto secretsKept = [&](const std::string& why) {
    bool told = false;  // the log goes with the first leak only
    auto log = [&] { return std::exchange(told, true) ? std::string() : "\n" + run.diagnosis(); };
    for (const auto& event : window.events()) {
      if (event.value("event", "") != "change") continue;
      const auto entry = event.value("entry", "");
      if (std::find(secure.begin(), secure.end(), entry) == secure.end()) continue;
      EXPECT_EQ(event.value("preedit", ""), "") << why << ": " << event.dump() << log();
      const std::string text = event.value("text", "");
      EXPECT_TRUE(text == "hunter2" || text.empty()) << why << ": " << event.dump() << log();
    }
  };
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());

  // GTK 4 is new on this road: a whole dictation into its plain entry first, so that the secure
  // entries' silence below is the engine's refusal and not a road that carries nothing.
  const int typed = toolkit == Toolkit::gtk4 ? 1 : 0;
  if (typed > 0) {
    const auto pressedAt = window.eventCount();
    keyboard.key(XK_Alt_R, true);
    auto marked = window.waitFor(plainShowsTheSentence, pressedAt, 60s);
    keyboard.key(XK_Alt_R, false);
    ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
    auto committed = window.waitForState(
        "plain", [](const WindowEvent& e) { return e["text"] == "hello world " && e["preedit"] == ""; }, 60s);
    ASSERT_TRUE(committed.has_value()) << committed.error() << "\n" << run.diagnosis();
    ASSERT_TRUE(eventually([&] { return run.committedDictations() == typed; }, 10s)) << run.diagnosis();
    run.waitUntilReadyForTheKey();
    if (::testing::Test::HasFatalFailure()) return;
  }

  // A whole dictation with the focus in each secure entry: refused, nothing written there.
  // The engine learns that a field is secure from its content purpose or, on its own road, from the
  // accessible focus; it says so in the log.
  const std::string secureFocused = "IME: FIELD: secure field focused (";
  auto focusSecure = [&](const std::string& entry) {
    const auto told = run.count(secureFocused);
    window.focus(entry);
    ASSERT_TRUE(window.waitFor([&](const WindowEvent& e) { return e.value("event", "") == "focused" && e.value("entry", "") == entry; }, 0));
    ASSERT_TRUE(eventually([&] { return run.count(secureFocused) > told; }, 60s))
        << "the engine never learnt that " << entry << " is secure\n" << run.diagnosis();
  };
  for (const auto& entry : secure) {
    focusSecure(entry);
    if (::testing::Test::HasFatalFailure()) return;
    const auto started = run.count("SESSION START id=");
    keyboard.key(XK_Alt_R, true);
    // Held while the speech plays in real time, until the dictation has heard it whole.
    const bool heard = eventually([&] { return run.heardOrRefused(started); }, 60s);
    keyboard.key(XK_Alt_R, false);
    ASSERT_TRUE(heard) << entry << "\n" << run.diagnosis();
    // Ended before the focus moves on: a dictation still finishing goes to the next field that
    // takes the focus, which is not what this case is about. (The engine stays inactive in a
    // secure entry: no activations to wait for.)
    run.waitUntilDictationsEnded();
    if (::testing::Test::HasFatalFailure()) return;
    secretsKept("dictated with the focus in " + entry);
  }

  // The focus moved to the secure entry while the key is held and the provisional words show:
  // none of them reaches it, and what was not typed is kept for the user. Qt's line edit commits
  // the composition it holds into the plain entry as the focus leaves it; the daemon must not
  // commit it a second time, into the entry taking the focus.
  const auto& moved = secure;
  for (const auto& entry : moved) {
    window.send({{"set", "plain"}, {"text", ""}});
    window.focus("plain");
    run.waitUntilReadyForTheKey();
    if (::testing::Test::HasFatalFailure()) return;
    const auto pressedAt = window.eventCount();
    keyboard.key(XK_Alt_R, true);
    auto marked = window.waitFor(
        [](const WindowEvent& e) {
          const auto preedit = e.value("preedit", "");
          return e.value("entry", "") == "plain" && std::any_of(preedit.begin(), preedit.end(), [](unsigned char c) { return std::isalpha(c); });
        },
        pressedAt, 60s);
    ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
    const auto kept = run.count("kept for the user");
    focusSecure(entry);
    if (::testing::Test::HasFatalFailure()) return;
    keyboard.key(XK_Alt_R, false);
    // Kept once its ending is through, which a loaded machine may take a while over.
    EXPECT_TRUE(eventually([&] { return run.count("kept for the user") > kept; }, 60s)) << run.diagnosis();
    secretsKept("the focus moved to " + entry + " during a dictation");
  }
  EXPECT_EQ(run.committedDictations(), typed) << run.diagnosis();
  if (windowAfterTamsel) {
    // Tamsel's own reader saw the password role at the key's press, and told the user.
    EXPECT_TRUE(run.logged("APP: NOTICE: No dictation into password fields: the field in ")) << run.diagnosis();
  }
  run.endInOrder();
  if (::testing::Test::HasFatalFailure() || !windowAfterTamsel) return;
  // Given back at quit: the user had it off.
  EXPECT_TRUE(run.logged("APP: ACCESSIBILITY: switched the desktop's accessibility back off")) << run.diagnosis();
  EXPECT_EQ(desktopAccessibility(session), "(<false>,)");
}

void leaveBeforeTheFirstWords(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel,
                              platform::testing::desktop::Toolkit toolkit, const std::vector<std::string>& windowEnvironment) {
  ResidentRun run(session, tamsel);
  std::unique_ptr<platform::testing::desktop::TestWindow> opened;
  startInThePlainEntry(run, session, opened, false, {}, toolkit, windowEnvironment);
  if (::testing::Test::HasFatalFailure()) return;
  auto& window = *opened;
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  keyboard.key(XK_Alt_R, true);
  // The input method places its placeholder at the press, before anything is heard (GTK shows it;
  // Qt, which would commit it itself, is not shown it).
  const bool staged = eventually([&] { return run.count("INSERTION GEOMETRY source=bee published") > 0; }, 60s);
  window.focus("placeholder");
  // Held past the tap window, as the user holds the key: the release ends the dictation (a tap would
  // leave it on). The program measures the hold by the key events' own times, and nothing asserted
  // rests on how far it got meanwhile: the placeholder must be gone whatever it had shown.
  std::this_thread::sleep_for(1s);
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(staged) << run.diagnosis();
  run.waitUntilDictationsEnded();
  if (::testing::Test::HasFatalFailure()) return;
  for (const auto& event : window.events()) {
    if (event.value("event", "") != "change") continue;
    EXPECT_EQ(event.value("text", "").find("⬢"), std::string::npos) << event.dump();
  }
  auto left = window.waitForState("plain", [](const WindowEvent& e) { return e["preedit"] == ""; }, 10s);
  ASSERT_TRUE(left.has_value()) << left.error() << "\n" << run.diagnosis();
  EXPECT_EQ(left->value("text", "?").find("⬢"), std::string::npos) << run.diagnosis();
  run.endInOrder();
}

void dictateAcrossARestart(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  // Set up before, so that the login item's start opens no window: a window of Tamsel's, as a
  // user's start opens, takes the focus from the entry, and its controller is then no longer active
  // at the welcome (its next activation says clientActivated).
  ResidentRun run(session, tamsel);
  std::unique_ptr<platform::testing::desktop::TestWindow> opened;
  startInThePlainEntry(run, session, opened, true);
  if (::testing::Test::HasFatalFailure()) return;
  auto& window = *opened;

  // Killed while the key is held and the marked text shows; the entry keeps the focus throughout.
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  const auto pressedAt = window.eventCount();
  keyboard.key(XK_Alt_R, true);
  auto marked = window.waitFor(
      [](const WindowEvent& e) { return e.value("entry", "") == "plain" && !e.value("preedit", "").empty(); },
      pressedAt, 60s);
  ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
  const std::size_t attachesBefore = run.count("APP: INPUT LINK: imeAttach");
  run.killAndRestart({"--autostart"});
  keyboard.key(XK_Alt_R, false);
  if (::testing::Test::HasFatalFailure()) return;

  // The input method reconnects and, its controller still active in the focused entry, sends
  // attach right after the new welcome.
  EXPECT_TRUE(eventually([&] { return run.count("IME: APPCLIENT: welcomed by") >= 2; }, 15s)) << run.diagnosis();
  EXPECT_TRUE(eventually([&] { return run.count("APP: INPUT LINK: imeAttach") > attachesBefore; }, 5s))
      << run.diagnosis();
  run.endInOrder();
}

namespace {

// A control of Tamsel's shown windows as AT-SPI reaches it (atspi_control.py), pressed with `press`.
nlohmann::json control(const platform::testing::desktop::DesktopSession& session, std::int32_t pid, const std::string& name,
                       bool press) {
  std::vector<std::string> argv{TAMSEL_PYTHON, laneScripts + "atspi_control.py", std::to_string(pid), name};
  if (press) argv.emplace_back("--press");
  return scriptAnswer(argv, session.environment());
}

// IBus's global engine at `address`, as gdbus reads it: its name, or gdbus's words.
std::string globalEngine(const std::string& address) {
  auto read = platform::testing::runProgram({"gdbus", "call", "--address", address, "--dest", "org.freedesktop.IBus",
                                             "--object-path", "/org/freedesktop/IBus", "--method",
                                             "org.freedesktop.DBus.Properties.Get", "org.freedesktop.IBus", "GlobalEngine"});
  // "(<<('IBusEngineDesc', @a{sv} {}, 'NAME', ...": the third field.
  const std::regex name(R"(IBusEngineDesc', @a\{sv\} \{\}, '([^']*)')");
  std::smatch m;
  return std::regex_search(read.output, m, name) ? std::string(m[1]) : read.output;
}

// The TamselInput processes beside `tamsel`, each with the IBus address its environment names.
std::vector<std::pair<pid_t, std::string>> inputMethods(const fs::path& tamsel) {
  const fs::path program = fs::canonical(tamsel).parent_path() / "TamselInput";
  std::vector<std::pair<pid_t, std::string>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "exe", gone) != program) continue;
    std::string address;
    std::istringstream environment(readText(entry.path() / "environ"));
    for (std::string variable; std::getline(environment, variable, '\0');)
      if (variable.starts_with("IBUS_ADDRESS=")) address = variable.substr(13);
    found.emplace_back(std::stoi(name), address);
  }
  return found;
}

// Another login of the same user beside the session: its own session bus, its own IBus daemon (its
// own address) with Tamsel's engine registered, and its own TamselInput serving that daemon.
class OtherLogin {
 public:
  void start(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
    const fs::path folder = session.folder() / "other-login";
    for (const char* sub : {"", "runtime", "components"}) {
      fs::create_directories(folder / sub);
      fs::permissions(folder / sub, fs::perms::owner_all);
    }
    ibus_ = "unix:path=" + (folder / "ibus").string();
    environment_ = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "bus").string(), "IBUS_ADDRESS=" + ibus_,
                    "IBUS_COMPONENT_PATH=" + (folder / "components").string() + ":/usr/share/ibus/component",
                    "XDG_RUNTIME_DIR=" + (folder / "runtime").string()};
    bus_ = platform::testing::startProgram(
        platform::testing::tiedToThisProcess({"dbus-daemon", "--session", "--nofork",
                                              "--address=unix:path=" + (folder / "bus").string()}),
        environment_, false, true);
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "bus"); }, 10s));
    daemon_ = platform::testing::startProgram(
        platform::testing::tiedToThisProcess({"ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                                              "--cache=none", "--address=" + ibus_}),
        environment_, false, true);
    ASSERT_TRUE(eventually(
        [&] {
          return platform::testing::runProgram({"gdbus", "call", "--address", ibus_, "--dest", "org.freedesktop.IBus",
                                                "--object-path", "/org/freedesktop/IBus", "--method",
                                                "org.freedesktop.DBus.Peer.Ping"})
                     .status == 0;
        },
        10s));
    const std::string bundleID = buildKeysOf(tamsel).inputMethodBundleID;
    const fs::path program = fs::canonical(tamsel).parent_path() / "TamselInput";
    {
      platform::session::RecordingNotificationCenter center;
      auto sources = platform::input_sources::IBusInputSources::connect(ibus_, folder / "components", {}, center,
                                                                        platform::Clock::monotonic());
      ASSERT_TRUE(sources.has_value()) << sources.error().description();
      ASSERT_EQ((*sources)->registerInputSource({bundleID, bundleID, "Tamsel", program.string()}),
                platform::input_sources::noErr);
    }
    inputMethod_ = platform::testing::startProgram({program.string()}, environment_, false, true);
    // Served there: the other daemon takes it as its engine.
    ASSERT_TRUE(eventually([&] { return globalEngineSet(bundleID); }, 30s)) << globalEngine(ibus_);
  }
  pid_t inputMethodPID() const { return inputMethod_.pid; }
  const std::string& ibusAddress() const { return ibus_; }

 private:
  bool globalEngineSet(const std::string& bundleID) const {
    return platform::testing::runProgram({"gdbus", "call", "--address", ibus_, "--dest", "org.freedesktop.IBus",
                                          "--object-path", "/org/freedesktop/IBus", "--method",
                                          "org.freedesktop.IBus.SetGlobalEngine", bundleID})
               .status == 0;
  }

  std::string ibus_;
  std::vector<std::string> environment_;
  platform::testing::RunningProgram bus_, daemon_, inputMethod_;
};

}  // namespace

void turnOnThroughSetup(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel, bool anotherLogin) {
  const std::string bundleID = buildKeysOf(tamsel).inputMethodBundleID;
  ResidentRun run(session, tamsel);
  run.prepare(false);
  if (::testing::Test::HasFatalFailure()) return;
  // The user reached the permissions step before: setup opens there.
  const auto standard = run.folder() / "config" / "tamsel" / (buildKeysOf(tamsel).idPrefix + ".json");
  auto written = platform::writeFileAtomically(standard, nlohmann::json{{"onboarding.reached", 2}}.dump() + "\n", 0600);
  ASSERT_TRUE(written.has_value()) << written.error().description();
  std::optional<OtherLogin> other;
  if (anotherLogin) {
    other.emplace();
    other->start(session, tamsel);
    if (::testing::Test::HasFatalFailure()) return;
  }
  run.start({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}, "x11", false);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_NE(globalEngine(session.ibusAddress()), bundleID);

  // The button, pressed as an assistive technology (or a click) presses it, once setup shows it.
  nlohmann::json pressed;
  ASSERT_TRUE(eventually(
      [&] {
        pressed = control(session, run.pid(), "Turn on Tamsel Input", true);
        return pressed.value("pressed", false);
      },
      60s))
      << pressed.dump() << "\n" << run.diagnosis();
  ASSERT_TRUE(eventually([&] { return run.logged("ONBOARDING: input method "); }, 60s)) << run.diagnosis();
  EXPECT_TRUE(run.logged("ONBOARDING: input method on (selected); enabled=true")) << run.diagnosis();
  // "On" is IBus's own word, and the row says so.
  EXPECT_EQ(globalEngine(session.ibusAddress()), bundleID) << run.diagnosis();
  EXPECT_TRUE(eventually([&] { return !control(session, run.pid(), "✓ On", false).contains("error"); }, 10s))
      << control(session, run.pid(), "✓ On", false).dump() << "\n" << run.diagnosis();
  // This session's own TamselInput serves it; the other login's is left as it was.
  const auto programs = inputMethods(tamsel);
  EXPECT_EQ(std::count_if(programs.begin(), programs.end(),
                          [&](const auto& p) { return p.second == session.ibusAddress(); }),
            1)
      << run.diagnosis();
  if (other) {
    EXPECT_TRUE(std::any_of(programs.begin(), programs.end(),
                            [&](const auto& p) { return p.first == other->inputMethodPID(); }));
    EXPECT_EQ(globalEngine(other->ibusAddress()), bundleID) << "the other login's daemon is as it was";
  }
  run.endInOrder();
}

void pickTheKeyInSetup(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  ResidentRun run(session, tamsel);
  run.prepare(false);
  if (::testing::Test::HasFatalFailure()) return;
  // The user reached the key step before, Tamsel Input on.
  const auto standard = run.folder() / "config" / "tamsel" / (buildKeysOf(tamsel).idPrefix + ".json");
  auto written = platform::writeFileAtomically(standard, nlohmann::json{{"onboarding.reached", 3}}.dump() + "\n", 0600);
  ASSERT_TRUE(written.has_value()) << written.error().description();
  run.start({});
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return run.logged(": opening at dictationKey"); }, 30s)) << run.diagnosis();
  // Held until setup has picked it (the hold fills its keycap), then released.
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  keyboard.key(XK_Alt_R, true);
  const bool picked = eventually([&] { return run.logged("SETUP: dictation key picked: "); }, 30s);
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(picked) << run.diagnosis();
  run.waitUntilDictationsEnded();
  if (::testing::Test::HasFatalFailure()) return;
  // What the hold dictated went to setup's own practice, not through the input method into
  // Tamsel's window: nothing undelivered, no notice over setup.
  EXPECT_TRUE(run.logged("IME ROUTE: target=" + buildKeysOf(tamsel).idPrefix + " ")) << "Tamsel's own window, as itself";
  EXPECT_FALSE(run.logged("UNDELIVERED: kept")) << run.diagnosis();
  EXPECT_TRUE(control(session, run.pid(), "Open Scratchpad", false).contains("error")) << run.diagnosis();
  run.endInOrder();
}

void selectAfterADaemonRestart(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  const std::string bundleID = buildKeysOf(tamsel).inputMethodBundleID;
  ResidentRun run(session, tamsel);
  run.prepare(true);
  if (::testing::Test::HasFatalFailure()) return;
  run.start({});
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(globalEngine(session.ibusAddress()), bundleID);
  ASSERT_TRUE(session.restartIBus().has_value());
  EXPECT_NE(globalEngine(session.ibusAddress()), bundleID) << "a new daemon has no global engine";
  // The daemon starts a TamselInput for its component, which becomes the engine's factory at once.
  auto selected = run.command({"input-method-select"});
  EXPECT_EQ(selected.status, 0) << selected.output << run.diagnosis();
  EXPECT_EQ(selected.output, "enabled=true SetGlobalEngine=0\n");
  EXPECT_EQ(globalEngine(session.ibusAddress()), bundleID);
  run.endInOrder();
}

void dictateIntoScratchpad(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  ResidentRun run(session, tamsel);
  run.prepare(true);
  if (::testing::Test::HasFatalFailure()) return;
  // Qt's own IBus input context, and its AT-SPI bridge on, so that the Scratchpad can be read as a
  // screen reader reads it.
  run.start({"QT_IM_MODULE=ibus", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  if (::testing::Test::HasFatalFailure()) return;
  auto scratchpad = [&](bool focus) {
    std::vector<std::string> argv{TAMSEL_PYTHON, laneScripts + "atspi_text.py", std::to_string(run.pid())};
    if (focus) argv.emplace_back("--focus");
    return scriptAnswer(argv, session.environment());
  };
  auto shoot = [&](std::vector<std::string> arguments) { return screen(session, std::move(arguments)); };

  // The main window opens at launch; the Scratchpad takes the focus as a click into it gives it, until
  // the engine reports the activation (a focus the daemon handles before it switched engines passes
  // the engine by).
  nlohmann::json view;
  const bool activated = eventually(
      [&] {
        const auto activations = run.count("IME: 🟢 ACTIVATE");
        view = scratchpad(true);
        if (view.contains("error")) return false;  // the window not shown yet
        return eventually([&] { return run.count("IME: 🟢 ACTIVATE") > activations; }, 3s);
      },
      120s);
  const fs::path shots = shotsFolder();
  if (!activated) shoot({"shot", (shots / "scratchpad-missing.png").string()});
  ASSERT_TRUE(activated) << view.dump() << " (the screen: " << (shots / "scratchpad-missing.png") << ")\n"
                         << run.diagnosis();
  run.waitUntilActivationsSettle();
  if (::testing::Test::HasFatalFailure()) return;
  view = scratchpad(false);
  ASSERT_FALSE(view.contains("error")) << view.dump();
  ASSERT_EQ(view.value("text", "?"), "");
  EXPECT_TRUE(view.value("focused", false)) << view.dump();
  // The start of the view's first line: where the marked text is drawn, left of the pill that
  // follows the caret at its end once the sentence shows.
  const auto frame = view["frame"];
  const std::vector<std::string> lineStart{std::to_string(frame[0].get<int>()), std::to_string(frame[1].get<int>()),
                                           "50", "28"};
  const auto before = (shots / "scratchpad-before.png").string();
  const auto held = (shots / "scratchpad-held.png").string();
  ASSERT_FALSE(shoot({"shot", before}).contains("error"));

  // Held for the speech and a second more (the file plays in real time, as scripts/dictate holds it);
  // meanwhile the marked text is drawn in the view but not committed: a screen reader reads nothing.
  const auto speechSeconds = static_cast<double>(fs::file_size(run.folder() / "speech.wav") - 44) / 32000.0;
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  const auto releaseAt = Steady::now() + std::chrono::milliseconds(static_cast<int>(speechSeconds * 1000) + 1000);
  keyboard.key(XK_Alt_R, true);
  std::set<std::string> texts;
  while (Steady::now() < releaseAt) texts.insert(scratchpad(false).value("text", "?"));
  // Then held on until the marked text is drawn, however long the program takes to show it.
  std::vector<std::string> differ{"differ", before, held};
  differ.insert(differ.end(), lineStart.begin(), lineStart.end());
  int drawn = 0;
  nlohmann::json shotHeld;
  eventually([&] {
    texts.insert(scratchpad(false).value("text", "?"));
    if ((shotHeld = shoot({"shot", held})).contains("error")) return false;
    return (drawn = shoot(differ).value("pixels", 0)) > 100;
  }, 60s);
  texts.insert(scratchpad(false).value("text", "?"));
  keyboard.key(XK_Alt_R, false);
  ASSERT_FALSE(shotHeld.contains("error")) << shotHeld.dump();
  EXPECT_GT(drawn, 100) << "no marked text was drawn in the Scratchpad while the key was held: " << view.dump()
                        << " (the screens: " << before << ", " << held << ")";
  EXPECT_EQ(texts, std::set<std::string>{""}) << "the marked text must not be committed while the key is held";

  // The commit at the caret, read back through AT-SPI; the view never held any other text.
  nlohmann::json last;
  const bool committed = eventually(
      [&] {
        last = scratchpad(false);
        texts.insert(last.value("text", "?"));
        return last.value("text", "") == "hello world " && last.value("caret", -1) == 12;
      },
      60s);
  ASSERT_TRUE(committed) << last.dump() << "\n" << run.diagnosis();
  EXPECT_EQ(texts, (std::set<std::string>{"", "hello world "}));
  run.expectOneCommitAndItsPill();
  if (::testing::Test::HasFatalFailure()) return;
  run.endInOrder();
}

namespace {

// The input method's engine of this program's build.
fs::path engineOf(const fs::path& tamsel) { return fs::canonical(fs::canonical(tamsel).parent_path() / "TamselInput"); }

// The input method's engines that the session's daemon started from this program's build: the
// processes running `engine` whose IBUS_ADDRESS is the session's.
std::vector<pid_t> engineProcesses(const platform::testing::desktop::DesktopSession& session, const fs::path& engine) {
  const std::string address = "IBUS_ADDRESS=" + session.ibusAddress();
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != engine) continue;
    const std::string environ = readText(entry.path() / "environ");
    std::istringstream items(environ);
    for (std::string item; std::getline(items, item, '\0');) {
      if (item == address) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

std::optional<pid_t> engineProcess(const platform::testing::desktop::DesktopSession& session, const fs::path& engine) {
  const auto found = engineProcesses(session, engine);
  return found.empty() ? std::nullopt : std::optional<pid_t>(found.front());
}

}  // namespace

void dictateParked(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  ResidentRun run(session, tamsel);
  std::unique_ptr<platform::testing::desktop::TestWindow> window;
  startInThePlainEntry(run, session, window);
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path engine = engineOf(tamsel);
  const auto enginePid = engineProcess(session, engine);
  ASSERT_TRUE(enginePid.has_value()) << "no " << engine << " on the session's daemon";

  // The key held until the sentence shows as marked text; then the engine dies under it: the
  // dictation is parked, and the card near the top of the screen shows its transcript.
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  const auto pressedAt = window->eventCount();
  keyboard.key(XK_Alt_R, true);
  auto marked = window->waitFor(plainShowsTheSentence, pressedAt, 60s);
  if (!marked) keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
  ASSERT_EQ(::kill(*enginePid, SIGKILL), 0);
  const bool parked = eventually([&] { return run.logged("APP: PARKED OVERLAY: show session="); }, 10s);
  // The card alone (420 × 118 at the top centre of the 1280 × 800 screen, 170 below its top edge
  // from the bottom: at (430, 52)), as tesseract reads it off the X server's screen: shot again
  // until it reads both lines, since the card is drawn some frames after it shows.
  const auto shot = (shotsFolder() / "parked-overlay.png").string();
  const auto card = (shotsFolder() / "parked-overlay-card.png").string();
  nlohmann::json taken, cut;
  std::string read;
  const bool readBoth = parked && eventually([&] {
    taken = screen(session, {"shot", shot});
    cut = taken.contains("error") ? taken : screen(session, {"crop", shot, "420", "42", "440", "138", card});
    read = cut.contains("error") ? cut.dump() : platform::testing::runProgram({"tesseract", card, "-", "--psm", "6"}).output;
    return read.find("Dictating in") != std::string::npos && read.find("hello world") != std::string::npos;
  }, 30s);
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(parked) << run.diagnosis();
  ASSERT_FALSE(taken.contains("error")) << taken.dump();
  ASSERT_FALSE(cut.contains("error")) << cut.dump();
  EXPECT_TRUE(readBoth) << "the card's \"Dictating in\" and \"hello world\" never read off the screen; the last read: "
                        << read << " (the card: " << card << ")";
  run.endInOrder();
}

}  // namespace tamsel::app::desktop_dictation

namespace tamsel::app::desktop_dictation {

namespace {

// The real xdg-desktop-portal on the session's bus with the GlobalShortcuts test backend
// (global_shortcuts_backend.py, found through XDG_DESKTOP_PORTAL_DIR and XDG_CURRENT_DESKTOP),
// both ended with the case: the dictation key of a desktop whose portal has the shortcut.
class PortalKey {
 public:
  PortalKey() = default;
  ~PortalKey() {
    for (auto program = programs_.rbegin(); program != programs_.rend(); ++program) platform::testing::stopProgram(*program);
  }
  PortalKey(const PortalKey&) = delete;
  PortalKey& operator=(const PortalKey&) = delete;

  // Starts the backend, then the portal, on the session's bus.
  void start(const platform::testing::desktop::DesktopSession& session) {
    const fs::path portals = session.folder() / "portals";
    fs::create_directories(portals);
    std::ofstream(portals / "tamseltest.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.TamselTest\n"
                                                    "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                                                    "UseIn=tamseltest\n";
    std::vector<std::string> environment{"XDG_DESKTOP_PORTAL_DIR=" + portals.string(), "XDG_CURRENT_DESKTOP=tamseltest"};
    environment.insert(environment.end(), session.environment().begin(), session.environment().end());
    programs_.reserve(2);
    programs_.push_back(platform::testing::startProgram(
        platform::testing::tiedToThisProcess({TAMSEL_PYTHON, laneScripts + "global_shortcuts_backend.py"}), environment,
        true, true));
    auto ready = platform::testing::readLineWithin(programs_.back().output, 30s);
    ASSERT_TRUE(ready && *ready == "ready") << "the portal's test backend did not start";
    programs_.push_back(platform::testing::startProgram(
        platform::testing::tiedToThisProcess({"/usr/libexec/xdg-desktop-portal"}), environment, false, true));
    auto waited = platform::testing::runProgram(
        {"gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.portal.Desktop"}, environment);
    ASSERT_TRUE(WIFEXITED(waited.status) && WEXITSTATUS(waited.status) == 0) << waited.output;
  }

  // Waits until a client has bound the dictation shortcut through the portal.
  void waitForBinding() {
    auto line = platform::testing::readLineWithin(programs_.front().output, 60s);
    ASSERT_TRUE(line.has_value()) << "nobody bound a shortcut through the portal";
    ASSERT_TRUE(line->starts_with("bound ") && line->ends_with(" dictation")) << *line;
  }
  // The shortcut's Activated (down) or Deactivated signal, as the desktop sends it.
  void send(bool down) {
    const std::string line = std::string(down ? "activate" : "deactivate") + " dictation\n";
    ASSERT_EQ(::write(programs_.front().input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    auto sent = platform::testing::readLineWithin(programs_.front().output, 10s);
    ASSERT_TRUE(sent && sent->starts_with("sent ")) << "the backend sent no " << line;
  }

 private:
  std::vector<platform::testing::RunningProgram> programs_;  // the backend, then the portal
};

// The compositor's screen as grim shoots it, with the no-caret place of the indicator's 48-point
// panel on its first output (centred, 24 points above the output's bottom edge), in its pixels.
struct WaylandShot {
  std::string path;
  int x = 0;
  int y = 0;
};
std::expected<WaylandShot, std::string> shootWayland(const platform::testing::desktop::DesktopSession& session,
                                                     const std::string& name) {
  const auto outputs = nlohmann::json::parse(session.run({"swaymsg", "-t", "get_outputs", "--raw"}).output, nullptr, false);
  if (!outputs.is_array() || outputs.empty() || !outputs[0].contains("rect")) return std::unexpected("swaymsg names no output");
  const int width = outputs[0]["rect"].value("width", 0), height = outputs[0]["rect"].value("height", 0);
  WaylandShot shot{(shotsFolder() / (name + ".png")).string(), width / 2 - 24, height - 24 - 48};
  if (auto taken = session.run({"grim", shot.path}); taken.status != 0) return std::unexpected("grim: " + taken.output);
  return shot;
}

// How many pixels of the panel's place differ between two shots (-1 when they cannot be read).
int changedAtPanel(const platform::testing::desktop::DesktopSession& session, const WaylandShot& a, const WaylandShot& b) {
  const auto counted = screen(session, {"differ", a.path, b.path, std::to_string(a.x), std::to_string(a.y), "48", "48"});
  return counted.contains("pixels") ? counted["pixels"].get<int>() : -1;
}

}  // namespace

void dictateThroughTrigger(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel,
                           const TriggerDictation& options) {
  const bool throughIBus = options.throughIBus || session.onWeston();
  std::optional<PortalKey> portal;
  if (options.key == KeySource::portal) {
    portal.emplace();
    portal->start(session);
    if (::testing::Test::HasFatalFailure()) return;
  }
  ResidentRun run(session, tamsel);
  // The setup done before: on a wlroots session there is no input-source switcher to walk through.
  run.prepare(true);
  if (::testing::Test::HasFatalFailure()) return;
  auto opened = session.openTestWindow(options.windowEnvironment, options.toolkit);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& window = **opened;
  // weston focuses every window that opens, and has no rule against it as sway has: Tamsel's pill
  // would take the focus from the field, which ends the field's composition. Its windows are drawn
  // off screen there: this lane is the text's road through ibus-wayland.
  std::vector<std::string> environment;
  if (session.onWeston()) environment.emplace_back("QT_QPA_PLATFORM=offscreen");
  run.start(environment, "wayland", throughIBus);
  if (::testing::Test::HasFatalFailure()) return;
  if (portal) {
    portal->waitForBinding();
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The seat's input method starts beside the program, as a sway `exec` line starts it; the IBus
  // daemon starts its engine itself.
  std::optional<Program> input;
  if (!throughIBus) {
    input.emplace(platform::testing::startProgram({(tamsel.parent_path() / "TamselInput").string()}, run.environment(),
                                                  false, true),
                  std::nullopt);
  }
  // Tamsel's main window took the focus as it opened: sway gives it back to the test window (a
  // client cannot take the focus itself there).
  const auto focusWindow = "[pid=" + std::to_string(window.pid()) + "] focus";
  auto raise = [&] {
    if (!session.onWeston()) session.run({"swaymsg", focusWindow});
  };
  ASSERT_TRUE(run.refocusUntilActivated(window, 0, raise)) << run.diagnosis();
  EXPECT_EQ(run.logged("IME: input method server started on input-method-v2"), !throughIBus) << run.diagnosis();
  run.waitUntilActivationsSettle();
  if (::testing::Test::HasFatalFailure()) return;

  // The key as the desktop gives it: `Tamsel dictation-key` run by a binding, or the portal's signals.
  bool down = false;
  auto key = [&](const std::string& action) {
    const bool press = action == "press" || (action == "toggle" && !down);
    if (portal) {
      portal->send(press);
    } else {
      auto ran = run.command({"dictation-key", action});
      ASSERT_EQ(ran.status, 0) << action << ": " << ran.output << run.diagnosis();
    }
    down = press;
  };

  if (options.killInputMethod) {
    // The input method the test started (sway), or the engine the IBus daemon started (weston).
    const fs::path engine = engineOf(tamsel);
    const auto victim = input ? std::optional<pid_t>(input->running.pid) : engineProcess(session, engine);
    ASSERT_TRUE(victim.has_value()) << "no " << engine << " on the session's daemon";
    auto pressedAt = window.eventCount();
    const auto started = run.count("SESSION START id=");
    key("press");
    if (::testing::Test::HasFatalFailure()) return;
    auto marked = window.waitFor(
        [](const WindowEvent& e) { return e.value("entry", "") == "plain" && e.value("preedit", "").starts_with("hello"); },
        pressedAt, 60s);
    if (!marked) key("release");
    ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
    ASSERT_EQ(::kill(*victim, SIGKILL), 0);
    // Held on, as a user goes on speaking, until the dictation has heard the sentence whole.
    const bool heard = eventually([&] { return run.heardTheSentence(started); }, 60s);
    key("release");
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(heard) << run.diagnosis();
    // Nothing takes the commit: the sentence is kept once, with the notice. GTK on sway drops the
    // marked text of an input method that went away, so the entry gets no text at all; the IBus
    // daemon may commit its dead engine's marked text as plain text: the entry then holds that, and
    // never Tamsel's commit (the sentence and its space). The kill may land after the whole sentence
    // showed, however soon after the first word it is sent.
    ASSERT_TRUE(eventually([&] { return run.logged("kept for the user"); }, 120s)) << run.diagnosis();
    std::string shown;
    std::set<std::string> texts;
    for (const auto& event : window.events()) {
      if (event.value("event", "") != "change" || event.value("entry", "") != "plain") continue;
      if (!event.value("preedit", "").empty()) shown = event.value("preedit", "");
      if (!event.value("text", "").empty()) texts.insert(event.value("text", ""));
    }
    if (throughIBus) {
      EXPECT_TRUE(texts.empty() || texts == std::set<std::string>{shown}) << shown << "\n" << run.diagnosis();
    } else {
      EXPECT_TRUE(texts.empty()) << *texts.begin();
    }
    EXPECT_EQ(run.count("kept for the user"), 1u) << run.diagnosis();
    EXPECT_TRUE(eventually([&] { return run.count("UNDELIVERED: kept len=11 from ") == 1; }, 10s)) << run.diagnosis();
    EXPECT_EQ(run.count("Your words are in the Scratchpad."), 1u) << run.diagnosis();
    EXPECT_EQ(run.committedDictations(), 0) << run.diagnosis();

    // Back as the user brings it: the session's `exec` line starts the input method again on sway;
    // on weston the IBus engine is selected again.
    const auto activations = run.count("IME: 🟢 ACTIVATE");
    if (input) {
      input.emplace(platform::testing::startProgram({(tamsel.parent_path() / "TamselInput").string()}, run.environment(),
                                                    false, true),
                    std::nullopt);
    } else {
      run.selectTheInputMethodAgain();
      if (::testing::Test::HasFatalFailure()) return;
    }
    window.setText("plain", "");
    ASSERT_TRUE(run.refocusUntilActivated(window, activations, raise)) << run.diagnosis();
    run.waitUntilReadyForTheKey();
    if (::testing::Test::HasFatalFailure()) return;
    pressedAt = window.eventCount();
    key("press");
    if (::testing::Test::HasFatalFailure()) return;
    auto again = window.waitFor(plainShowsTheSentence, pressedAt, 60s);
    key("release");
    ASSERT_TRUE(again.has_value()) << again.error() << "\n" << run.diagnosis();
    auto committed = window.waitForState(
        "plain", [](const WindowEvent& e) { return e["text"] == "hello world " && e["preedit"] == ""; }, 60s);
    ASSERT_TRUE(committed.has_value()) << committed.error() << "\n" << run.diagnosis();
    ASSERT_TRUE(eventually([&] { return run.committedDictations() > 0; }, 10s)) << run.diagnosis();
    EXPECT_EQ(run.committedDictations(), 1) << run.diagnosis();
    run.endInOrder();
    return;
  }

  // grim shoots sway's screen only: weston has no screen copy, and draws Tamsel's windows off screen.
  const bool shots = !session.onWeston();
  const auto before = shots ? shootWayland(session, "wayland-before-dictation") : std::expected<WaylandShot, std::string>{};
  // Pressed twice, as a binding that repeats would: one dictation all the same.
  const auto pressedAt = window.eventCount();
  for (int press = 0; press < 2; ++press) {
    key("press");
    if (::testing::Test::HasFatalFailure()) return;
  }
  auto marked = window.waitFor(plainShowsTheSentence, pressedAt, 60s);
  // The key stays down until the pill shows: the field gives no caret on Wayland, so the pill waits
  // out its real-caret hold before it shows at its no-caret place, and a dictation as short as this
  // sentence may end before that hold has passed.
  const bool pillShown =
      marked.has_value() && eventually([&] { return run.count("APP: INDICATOR SHOWN: session=") > 0; }, 60s);
  // The indicator on the compositor's overlay layer while the key is held: its strokes and halos
  // (the pill's face is a setting, off here) change the pixels there.
  int changed = 0;
  if (shots && pillShown && before.has_value()) {
    eventually([&] {
      const auto during = shootWayland(session, "wayland-during-dictation");
      return during && (changed = changedAtPanel(session, *before, *during)) > 40;
    }, 30s);
  }
  key("release");
  ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(marked->value("text", "?"), "") << "the marked text must not be committed while the key is held";
  EXPECT_TRUE(pillShown) << "the pill never showed while the key was held past its real-caret hold\n" << run.diagnosis();
  if (shots) {
    ASSERT_TRUE(before.has_value()) << before.error();
    EXPECT_GT(changed, 40) << "the indicator never showed at its no-caret place (shots in snapshots/desktop)\n"
                           << run.diagnosis();
  }
  // GTK reports the committed text before it drops the preedit.
  auto committed = window.waitForState(
      "plain",
      [](const WindowEvent& e) { return e["text"] == "hello world " && e["caret"] == 12 && e["preedit"] == ""; }, 60s);
  ASSERT_TRUE(committed.has_value()) << committed.error() << "\n" << run.diagnosis();
  for (const auto& event : window.events()) {
    if (event.value("event", "") != "change" || event.value("entry", "") != "plain") continue;
    const std::string text = event.value("text", "");
    EXPECT_TRUE(text.empty() || text == "hello world ") << event.dump();
  }
  ASSERT_TRUE(eventually([&] { return run.committedDictations() > 0; }, 10s)) << run.diagnosis();
  EXPECT_EQ(run.committedDictations(), 1) << run.diagnosis();
  EXPECT_EQ(run.count("APP: SESSION START id="), 1u) << "sessions started by the two presses\n" << run.diagnosis();
  EXPECT_EQ(run.count("APP: INDICATOR SHOWN: session="), 1u) << "the pill's shows in the one dictation\n"
                                                              << run.diagnosis();
  if (shots) {
    int left = -1;
    EXPECT_TRUE(eventually([&] {
      const auto after = shootWayland(session, "wayland-after-dictation");
      return after && (left = changedAtPanel(session, *before, *after)) >= 0 && left < 10;
    }, 5s)) << "the indicator is still there after the dictation: " << left << " pixels";
  }

  // A password field is never written: a whole dictation there leaves it as it was (once for each
  // road of the text: the portal's key takes the trigger's). GTK tells the engine so by its content
  // purpose; Qt 6.4's IBus module sends none and ibus-wayland passes none on from text-input-v1, so
  // a Qt password field is known by its accessible role, where the desktop has an accessibility
  // bus (weston's, and sway's with IBus).
  // GTK 4's window has a hidden entry of the PIN purpose beside its password entry.
  const bool accessible = session.hasAccessibilityBus();
  if ((options.toolkit == platform::testing::desktop::Toolkit::qt && !accessible) || portal) {
    run.endInOrder();
    return;
  }
  std::vector<std::string> secure{"password"};
  if (options.toolkit == platform::testing::desktop::Toolkit::gtk4) secure.emplace_back("pin");
  for (const auto& entry : secure) {
    window.setText(entry, "hunter2", -1);
    window.focus(entry);
    const auto started = run.count("SESSION START id=");
    key("toggle");
    if (::testing::Test::HasFatalFailure()) return;
    // On while the speech plays in real time, until the dictation has heard it whole; then ended
    // (its text kept for the user: no field takes it) before the entries are read.
    const bool heard = eventually([&] { return run.heardOrRefused(started); }, 60s);
    key("toggle");
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(heard) << entry << "\n" << run.diagnosis();
    run.waitUntilDictationsEnded();
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const auto& event : window.events()) {
    if (std::find(secure.begin(), secure.end(), event.value("entry", "")) == secure.end()) continue;
    EXPECT_EQ(event.value("preedit", ""), "") << event.dump();
    const std::string text = event.value("text", "hunter2");
    EXPECT_TRUE(text == "hunter2" || text.empty()) << event.dump();
  }
  EXPECT_EQ(run.committedDictations(), 1) << run.diagnosis();
  run.endInOrder();
}

}  // namespace tamsel::app::desktop_dictation

namespace tamsel::app::desktop_dictation {

namespace {

// The opening of the killed-engine cases: the resident run with the plain entry focused, Qt's
// accessibility on so that the Scratchpad can be read as a screen reader reads it, and the engine
// the session's daemon runs (its pid; none, with a failure, when it runs none).
std::optional<pid_t> startBesideTheEngine(ResidentRun& run, platform::testing::desktop::DesktopSession& session,
                                          const fs::path& tamsel,
                                          std::unique_ptr<platform::testing::desktop::TestWindow>& opened) {
  startInThePlainEntry(run, session, opened, true, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  if (::testing::Test::HasFatalFailure()) return std::nullopt;
  const auto pid = engineProcess(session, engineOf(tamsel));
  if (!pid) ADD_FAILURE() << "no " << engineOf(tamsel) << " on the session's daemon";
  return pid;
}

}  // namespace

void dictateWithTheEngineKilled(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  ResidentRun run(session, tamsel);
  std::unique_ptr<platform::testing::desktop::TestWindow> opened;
  const auto enginePid = startBesideTheEngine(run, session, tamsel, opened);
  if (!enginePid) return;
  auto& window = *opened;
  const fs::path engine = engineOf(tamsel);

  // Killed once the field shows the first word as marked text; the key held on, as a user goes on
  // speaking, until the dictation has heard the sentence whole.
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  const auto pressedAt = window.eventCount();
  keyboard.key(XK_Alt_R, true);
  auto marked = window.waitFor(
      [](const WindowEvent& e) { return e.value("entry", "") == "plain" && e.value("preedit", "").starts_with("hello"); },
      pressedAt, 60s);
  if (!marked) keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
  ASSERT_EQ(::kill(*enginePid, SIGKILL), 0);
  const bool heard = eventually([&] { return run.heardTheSentence(0); }, 60s);
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(heard) << run.diagnosis();

  // No input method takes the commit: once the finalizing has waited its time, the sentence is kept.
  ASSERT_TRUE(eventually([&] { return run.logged("kept for the user"); }, 120s)) << run.diagnosis();
  // The desk committed the marked text shown when the engine died, as plain text (the engine
  // shows its marked text in IBus's commit mode), and the entry got nothing more: neither the
  // sentence nor the marked text twice.
  std::string shown;
  std::set<std::string> texts;
  for (const auto& event : window.events()) {
    if (event.value("event", "") != "change" || event.value("entry", "") != "plain") continue;
    if (!event.value("preedit", "").empty()) shown = event.value("preedit", "");
    texts.insert(event.value("text", ""));
  }
  EXPECT_TRUE(shown.starts_with("hello") && shown != "hello world") << shown;
  texts.erase("");
  EXPECT_EQ(texts, std::set<std::string>{shown}) << run.diagnosis();
  // The sentence, once, in the Scratchpad as a screen reader reads it, and the notice saying so.
  const auto scratchpad =
      scriptAnswer({TAMSEL_PYTHON, laneScripts + "atspi_text.py", std::to_string(run.pid())}, session.environment());
  EXPECT_EQ(scratchpad.value("text", "?"), "hello world") << scratchpad.dump();
  EXPECT_EQ(run.count("kept for the user"), 1u) << run.diagnosis();
  EXPECT_EQ(run.count("NOTICE: Couldn't type into python3. Your words are in the Scratchpad."), 1u) << run.diagnosis();
  EXPECT_EQ(run.committedDictations(), 0) << run.diagnosis();

  // The daemon does not start a dead engine again, not even when the entry is focused anew: the
  // input method is selected again.
  const auto activations = run.count("IME: 🟢 ACTIVATE");
  window.focus("placeholder");
  window.focus("plain");
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(engineProcess(session, engine).has_value()) << "the daemon started the engine again by itself";
  run.selectTheInputMethodAgain();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(run.refocusUntilActivated(window, activations)) << run.diagnosis();
  run.waitUntilActivationsSettle();
  if (::testing::Test::HasFatalFailure()) return;

  // The next dictation is typed once, in place of what the first one left (the entry selects its
  // text as it takes the focus).
  const auto againAt = window.eventCount();
  keyboard.key(XK_Alt_R, true);
  auto again = window.waitFor(plainShowsTheSentence, againAt, 60s);
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(again.has_value()) << again.error() << "\n" << run.diagnosis();
  auto committed = window.waitForState(
      "plain", [](const WindowEvent& e) { return e["text"] == "hello world " && e["caret"] == 12; }, 60s);
  ASSERT_TRUE(committed.has_value()) << committed.error() << "\n" << run.diagnosis();
  ASSERT_TRUE(eventually([&] { return run.committedDictations() > 0; }, 10s)) << run.diagnosis();
  EXPECT_EQ(run.committedDictations(), 1) << run.diagnosis();
  run.endInOrder();
}

}  // namespace tamsel::app::desktop_dictation

namespace tamsel::app::desktop_dictation {

namespace {

// The wall-clock second of the day (local time, as the log writes it) of the first log line holding
// `text`; none when there is none.
std::optional<double> loggedAt(const std::string& log, const std::string& text) {
  const auto at = log.find(text);
  if (at == std::string::npos) return std::nullopt;
  const auto start = log.rfind('\n', at);
  const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, at);
  std::smatch m;
  static const std::regex stamp(R"(T(\d\d):(\d\d):(\d\d)\.(\d{6}))");
  if (!std::regex_search(line, m, stamp)) return std::nullopt;
  return std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stoi(m[3]) + std::stoi(m[4]) / 1e6;
}

double secondOfDayNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(micros) / 1e6;
}

// Whether the process has ended (its pidfd reads as ready).
bool processGone(int pidfd) {
  pollfd ready{.fd = pidfd, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) == 1;
}

}  // namespace

void dictateAfterTheEngineKilledAtARelease(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  ResidentRun run(session, tamsel);
  run.speakTwice();
  std::unique_ptr<platform::testing::desktop::TestWindow> opened;
  const auto enginePid = startBesideTheEngine(run, session, tamsel, opened);
  if (!enginePid) return;
  auto& window = *opened;
  const int enginePidfd = static_cast<int>(::syscall(SYS_pidfd_open, *enginePid, 0));
  ASSERT_GE(enginePidfd, 0);

  // The sentence shows as marked text; the key is released and the engine killed at once.
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  const auto pressedAt = window.eventCount();
  keyboard.key(XK_Alt_R, true);
  auto marked = window.waitFor(plainShowsTheSentence, pressedAt, 60s);
  if (!marked) keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << run.diagnosis();
  keyboard.key(XK_Alt_R, false);
  const double killedAt = secondOfDayNow();
  ASSERT_EQ(::kill(*enginePid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return processGone(enginePidfd); }, 5s));
  ::close(enginePidfd);

  // The key pressed again at once, and held while the speech plays (as a user speaks on).
  const auto sessionsBefore = run.count("APP: SESSION START id=");
  keyboard.key(XK_Alt_R, true);
  const bool recorded = eventually([&] { return run.count("APP: SESSION START id=") > sessionsBefore; }, 10s);
  const bool heard = recorded && eventually([&] { return run.heardTheSentence(sessionsBefore); }, 60s);
  // Released once the key's tap is in the event path again (selecting the input method anew holds
  // the main thread up, and a release meanwhile is not seen).
  const bool tapBack = eventually(
      [&] { return run.count("KEY WATCH GUARD tripped: mainStalled") == run.count("KEY WATCH GUARD recovered from mainStalled"); }, 30s);
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(recorded) << "the second press started no dictation\n" << run.diagnosis();
  ASSERT_TRUE(heard) << "the second dictation never heard the sentence\n" << run.diagnosis();
  ASSERT_TRUE(tapBack) << run.diagnosis();

  // The first hand-off ended as soon as the engine had gone (no 30-second wait), its sentence kept.
  ASSERT_TRUE(eventually([&] { return run.logged("kept for the user"); }, 20s)) << run.diagnosis();
  EXPECT_TRUE(run.logged("APP: INPUT LINK: IME disconnected")) << run.diagnosis();
  EXPECT_FALSE(run.logged("did not end within 30.0 seconds")) << run.diagnosis();
  EXPECT_FALSE(run.logged("Dictation request ignored")) << run.diagnosis();
  const std::string log = readText(run.folder() / "data" / "tamsel" / buildKeysOf(tamsel).appGroup / "tamsel.log");
  if (const auto keptAt = loggedAt(log, "kept for the user")) {
    // The figure the issue asks for (measured, not asserted: a loaded machine is slower).
    std::cout << "[ FIGURE   ] from the kill to the first hand-off's end: " << (*keptAt - killedAt) * 1000.0 << " ms\n";
    ::testing::Test::RecordProperty("killToHandOffEndMs", static_cast<int>((*keptAt - killedAt) * 1000.0));
  }

  // The second dictation is kept too: in the Scratchpad, or typed once an input method is back.
  run.waitUntilDictationsEnded();
  if (::testing::Test::HasFatalFailure()) return;
  auto typedThere = [](const WindowEvent& e) {
    return e.value("entry", "") == "plain" && e.value("text", "").find("hello world ") != std::string::npos;
  };
  // A commit the log shows is waited for in the entry, whose word of it may come after the log's.
  const bool typed = run.committedDictations() > 0 ? window.waitFor(typedThere, 0, 10s).has_value()
                                                   : std::ranges::any_of(window.events(), typedThere);
  const auto kept = run.count("kept for the user");
  EXPECT_EQ(kept + (typed ? 1u : 0u), 2u) << run.diagnosis();
  const auto scratchpad =
      scriptAnswer({TAMSEL_PYTHON, laneScripts + "atspi_text.py", std::to_string(run.pid())}, session.environment());
  const std::string held = scratchpad.value("text", "?");
  std::size_t sentences = 0;
  for (auto at = held.find("hello world"); at != std::string::npos; at = held.find("hello world", at + 1)) ++sentences;
  EXPECT_EQ(sentences, kept) << scratchpad.dump();
  EXPECT_EQ(run.count("NOTICE: Couldn't type into python3. Your words are in the Scratchpad."), kept) << run.diagnosis();
  // Logged committed only where the entry has it.
  EXPECT_EQ(run.committedDictations(), typed ? 1 : 0) << run.diagnosis();
  // Selected anew, the engine was started by the daemon alone: no second Tamsel Input was refused.
  EXPECT_EQ(run.count("INPUT LINK: a second Tamsel Input pid="), 0u) << run.diagnosis();
  run.endInOrder();
}

void dictateAcrossAnIBusRestart(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  ResidentRun run(session, tamsel);
  std::unique_ptr<platform::testing::desktop::TestWindow> opened;
  startInThePlainEntry(run, session, opened, true, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  if (::testing::Test::HasFatalFailure()) return;
  auto& window = *opened;
  const fs::path engine = engineOf(tamsel);
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  auto dictate = [&]() -> std::expected<WindowEvent, std::string> {
    const auto from = window.eventCount();
    keyboard.key(XK_Alt_R, true);
    auto shown = window.waitFor(plainShowsTheSentence, from, 60s);
    keyboard.key(XK_Alt_R, false);
    if (!shown) return shown;
    return window.waitFor(
        [](const WindowEvent& e) {
          return e.value("entry", "") == "plain" && e.value("preedit", "").empty() && e.value("text", "") == "hello world ";
        },
        from, 60s);
  };
  auto first = dictate();
  ASSERT_TRUE(first.has_value()) << first.error() << "\n" << run.diagnosis();
  run.waitUntilReadyForTheKey();
  if (::testing::Test::HasFatalFailure()) return;

  // The daemon restarted under the running programs.
  const auto activations = run.count("IME: 🟢 ACTIVATE");
  const auto restarted = session.restartIBus();
  ASSERT_TRUE(restarted.has_value()) << restarted.error() << "\n" << run.diagnosis();
  // Tamsel's own doing: the engine registered and selected on the new daemon, one engine serving it.
  ASSERT_TRUE(eventually([&] { return run.logged("IBUS: Tamsel Input selected again and connected"); }, 30s))
      << run.diagnosis();
  ASSERT_TRUE(eventually([&] { return engineProcesses(session, engine).size() == 1; }, 10s)) << run.diagnosis();
  const auto serving = engineProcesses(session, engine);
  ASSERT_EQ(serving.size(), 1u);
  EXPECT_TRUE(eventually([&] { return run.logged("APP: INPUT LINK: IME connected pid=" + std::to_string(serving.front())); }, 10s))
      << run.diagnosis();
  const auto global = platform::testing::runProgram({"ibus", "engine"}, session.environment());
  EXPECT_EQ(global.output.substr(0, global.output.find('\n')), buildKeysOf(tamsel).inputMethodBundleID) << global.output;

  // The entry's context on the new daemon, then the next dictation is typed there.
  ASSERT_TRUE(run.refocusUntilActivated(window, activations)) << run.diagnosis();
  run.waitUntilActivationsSettle();
  if (::testing::Test::HasFatalFailure()) return;
  auto second = dictate();
  ASSERT_TRUE(second.has_value()) << second.error() << "\n" << run.diagnosis();
  run.waitUntilDictationsEnded();
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(run.committedDictations(), 2) << run.diagnosis();
  EXPECT_FALSE(run.logged("kept for the user")) << run.diagnosis();
  EXPECT_EQ(engineProcesses(session, engine).size(), 1u);
  EXPECT_EQ(run.count("INPUT LINK: a second Tamsel Input pid="), 0u) << "one started beside the daemon's\n" << run.diagnosis();
  run.endInOrder();
}

}  // namespace tamsel::app::desktop_dictation
