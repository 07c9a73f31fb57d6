#include "app/tests/desktop_dictation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <X11/keysym.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/desktop/ibus_desktop.h"
#include "platform/input_sources/input_sources.h"
#include "platform/session/notification_center.h"
#include "platform/testing/child_process.h"
#include "platform/testing/desktop/xtest_keyboard.h"

namespace tamsel::app::desktop_dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::desktop::WindowEvent;
using Steady = std::chrono::steady_clock;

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

// A program of the test, killed with its group if the case ends before it did.
struct Program {
  platform::testing::RunningProgram running;
  std::optional<int> status;

  ~Program() {
    if (running.pid <= 0 || status) return;
    ::kill(-running.pid, SIGKILL);
    ::waitpid(running.pid, nullptr, 0);
  }
  bool ended() {
    int wait = 0;
    if (!status && ::waitpid(running.pid, &wait, WNOHANG) == running.pid) status = wait;
    return status.has_value();
  }
};

}  // namespace

BuildKeys buildKeysOf(const fs::path& tamsel) {
  const auto info = nlohmann::json::parse(readText(fs::canonical(tamsel).parent_path() / "tamsel-info.json"));
  return {info.at("TamselAppGroup"), info.at("TamselInputBundleIdentifier")};
}

void enableInputMethod(const std::string& bundleID) {
  platform::session::RecordingNotificationCenter center;
  auto sources = platform::desktop::connectIBusInputSources(center, platform::Clock::monotonic());
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->enable(bundleID), platform::input_sources::noErr);
}

void dictateOnce(platform::testing::desktop::DesktopSession& session, const fs::path& tamsel) {
  const fs::path folder = session.folder();
  const std::string appGroup = buildKeysOf(tamsel).appGroup;

  // The speech and the pack, as scripts/dictate makes them.
  const auto spoken = folder / "spoken.wav";
  const auto speech = folder / "speech.wav";
  ASSERT_EQ(
      platform::testing::runProgram({"espeak-ng", "-v", "en-us", "-s", "150", "-w", spoken.string(), "hello world"})
          .status,
      0);
  ASSERT_EQ(
      platform::testing::runProgram({"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", speech.string()})
          .status,
      0);
  const fs::path pack = fs::path(TAMSEL_BUILD_DIR) / "default-pack";
  auto made = platform::testing::runProgram({TAMSEL_PYTHON, TAMSEL_SOURCE_DIR "/tools/default_pack.py", pack.string()});
  ASSERT_EQ(made.status, 0) << made.output;
  // The programs keep their settings and data only in folders closed to others.
  fs::create_directories(folder / "config" / "tamsel");
  for (const char* sub : {"config", "config/tamsel", "data", "state", "cache"}) {
    fs::permissions(folder / sub, fs::perms::owner_all);
  }
  const auto settings = folder / "config" / "tamsel" / (appGroup + ".json");
  // Written through the checked writer, so that a failed write (a full disk) names its cause.
  auto written =
      platform::writeFileAtomically(settings, nlohmann::json{{"tamsel.asr.pack", pack.string()}}.dump() + "\n", 0600);
  ASSERT_TRUE(written.has_value()) << written.error().description();

  auto opened = session.openTestWindow();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& window = **opened;

  auto environment = session.environment();
  environment.insert(environment.begin(), {"TAMSEL_DESKTOP=x11", "TAMSEL_AUDIO_INPUT=file:" + speech.string()});
  const auto errors = folder / "tamsel.err";
  Program resident{platform::testing::startProgram({"sh", "-c", "exec \"$0\" 2>\"$1\"", tamsel.string(), errors.string()},
                                                 environment, false, true),
                 std::nullopt};
  const auto logFile = folder / "data" / "tamsel" / appGroup / "tamsel.log";
  auto logged = [&](const std::string& text) { return readText(logFile).find(text) != std::string::npos; };
  auto diagnosis = [&] { return readText(errors) + "\n" + readText(logFile); };
  ASSERT_TRUE(eventually(
      [&] { return readText(errors).find("InferenceService: loaded") != std::string::npos || resident.ended(); }, 120s))
      << diagnosis();
  ASSERT_FALSE(resident.ended()) << diagnosis();

  auto selected = platform::testing::runProgram({tamsel.string(), "input-method-select"}, environment);
  ASSERT_EQ(selected.status, 0) << selected.output << diagnosis();
  // A focus the daemon handles before it has switched the context's engine passes the engine by:
  // the entry is focused again until the engine reports the activation.
  bool activated = false;
  for (int round = 0; round < 10 && !activated; ++round) {
    window.focus("placeholder");
    window.focus("plain");
    activated = eventually([&] { return logged("IME: 🟢 ACTIVATE"); }, 3s);
  }
  ASSERT_TRUE(activated) << diagnosis();
  // The daemon passes the focus changes on one after another (each entry activates and deactivates
  // the engine): the key is pressed once they are over and the engine is active, else a press in
  // the middle of them starts no dictation.
  auto activationLines = [&] {
    std::istringstream lines(readText(logFile));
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

  // The dictation key is held until the whole sentence shows as marked text, then released.
  platform::testing::desktop::XTestKeyboard keyboard(session.display());
  ASSERT_TRUE(keyboard.open());
  const auto pressedAt = window.eventCount();
  keyboard.key(XK_Alt_R, true);
  auto marked = window.waitFor(
      [](const WindowEvent& e) { return e.value("entry", "") == "plain" && e.value("preedit", "") == "hello world"; },
      pressedAt, 60s);
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(marked.has_value()) << marked.error() << "\n" << diagnosis();
  EXPECT_EQ(marked->value("text", "?"), "") << "the marked text must not be committed while the key is held";
  // The commit replaces the marked text, the caret after it.
  auto committed = window.waitForState(
      "plain", [](const WindowEvent& e) { return e["text"] == "hello world " && e["caret"] == 12; }, 60s);
  ASSERT_TRUE(committed.has_value()) << committed.error() << "\n" << diagnosis();
  EXPECT_EQ(committed->value("preedit", "?"), "");
  // Committed once: the entry never held any other text.
  for (const auto& event : window.events()) {
    if (event.value("event", "") != "change" || event.value("entry", "") != "plain") continue;
    const std::string text = event.value("text", "");
    EXPECT_TRUE(text.empty() || text == "hello world ") << event.dump();
  }

  // An orderly end of Tamsel: SIGTERM, exit status 0 within 5 s, its socket gone.
  auto committedDictations = [&] {
    std::istringstream lines(readText(logFile));
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      count += line.find("SESSION: finishIME done id=") != std::string::npos && line.ends_with("ime=committed");
    }
    return count;
  };
  ASSERT_TRUE(eventually([&] { return committedDictations() > 0; }, 10s)) << diagnosis();
  EXPECT_EQ(committedDictations(), 1) << diagnosis();
  // The caret-side pill: shown once, below (or above) every caret AT-SPI gave (4 points from it with
  // the pill on, 1 with it off, 1 point of rounding), and dismissed as completed (just after the commit).
  EXPECT_TRUE(eventually([&] { return logged("APP: INDICATOR PRESENTATION: session-ending-completed"); }, 5s))
      << diagnosis();
  {
    std::istringstream lines(readText(logFile));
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
  ASSERT_EQ(::kill(resident.running.pid, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return resident.ended(); }, 5s)) << diagnosis();
  ASSERT_TRUE(WIFEXITED(*resident.status)) << diagnosis();
  EXPECT_EQ(WEXITSTATUS(*resident.status), 0) << diagnosis();
  EXPECT_TRUE(logged("APP: SHUTDOWN: quitting after")) << diagnosis();
  EXPECT_FALSE(fs::exists(folder / "runtime" / "tamsel" / appGroup / "tamsel.sock"));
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

}  // namespace tamsel::app::desktop_dictation
