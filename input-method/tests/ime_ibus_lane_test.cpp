// TamselInput as a real process on the real-desktop lane (TAMSEL_DESKTOP=x11): its source is
// registered with the private IBus daemon as the application registers it, gdbus makes it the
// daemon's global engine as the desktop's switcher would, and the GTK 3 window's entry gets it; the
// program's own log shows the activation, and SIGTERM or the X server's end (the user's session
// ending) ends it in order with exit status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>

#include "platform/desktop/ibus_desktop.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/desktop/desktop_session.h"

namespace tamsel::input_method {
namespace {

namespace fs = std::filesystem;
using platform::testing::desktop::WindowEvent;
using Steady = std::chrono::steady_clock;

constexpr const char* sourceID = "org.tamsel.inputmethod.Tamsel.source";
constexpr const char* bundleID = "org.tamsel.inputmethod.Tamsel";

bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds bound = platform::testing::desktop::startBound) {
  auto deadline = Steady::now() + bound;
  while (!condition()) {
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The input method's process; killed if the case ends before it did.
struct InputMethodProcess {
  platform::testing::RunningProgram program;
  std::optional<int> status;

  bool ended() {
    int wait = 0;
    if (!status && ::waitpid(program.pid, &wait, WNOHANG) == program.pid) {
      status = wait;
      program.pid = -1;  // reaped: nothing left to end
    }
    return status.has_value();
  }
};

// How the case ends the input method, and the shutdown's reason its log then names.
struct Ending {
  const char* name;
  const char* reason;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class TamselInputOnIBus : public ::testing::TestWithParam<Ending> {};

TEST_P(TamselInputOnIBus, EngineTakesTheEntrysFocusAndLeavesInOrder) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  platform::session::RecordingNotificationCenter center;
  auto sources = platform::desktop::connectIBusInputSources(center, platform::Clock::monotonic());
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->registerInputSource({sourceID, bundleID, "Tamsel", platform::testing::buildPath(TAMSEL_INPUT_PROGRAM)}),
            platform::input_sources::noErr);

  auto opened = session->openTestWindow();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& window = **opened;

  auto environment = session->environment();
  environment.push_back("TAMSEL_DESKTOP=x11");
  InputMethodProcess ime{platform::testing::startProgram({platform::testing::buildPath(TAMSEL_INPUT_PROGRAM)}, environment, false, true), std::nullopt};
  auto logFile = session->folder() / "data" / "tamsel" / "group.org.tamsel" / "tamsel.log";
  auto logged = [&](const std::string& text) { return readText(logFile).find(text) != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return logged("IME: input method server started") || ime.ended(); })) << readText(logFile);
  ASSERT_FALSE(ime.ended()) << readText(logFile);

  auto chosen = session->run({"gdbus", "call", "--address", session->ibusAddress(), "--dest", "org.freedesktop.IBus",
                              "--object-path", "/org/freedesktop/IBus", "--method",
                              "org.freedesktop.IBus.SetGlobalEngine", sourceID});
  ASSERT_EQ(chosen.status, 0) << chosen.output;
  // A focus the daemon handles before it has switched the context's engine passes the engine by:
  // the entry is focused again until the engine reports the activation.
  bool activated = false;
  for (int round = 0; round < 10 && !activated; ++round) {
    window.focus("placeholder");
    window.focus("plain");
    activated = eventually([&] { return logged("IME: 🟢 ACTIVATE idle"); }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(activated) << readText(logFile);
  auto global = session->run({"gdbus", "call", "--address", session->ibusAddress(), "--dest", "org.freedesktop.IBus",
                              "--object-path", "/org/freedesktop/IBus", "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.freedesktop.IBus", "GlobalEngine"});
  EXPECT_NE(global.output.find(sourceID), std::string::npos) << global.output;

  if (std::string_view(GetParam().name) == "Sigterm") {
    ASSERT_EQ(::kill(ime.program.pid, SIGTERM), 0);
  } else {
    session->endDisplay();
  }
  ASSERT_TRUE(eventually([&] { return ime.ended(); })) << readText(logFile);
  ASSERT_TRUE(WIFEXITED(*ime.status)) << *ime.status << "\n" << readText(logFile);
  EXPECT_EQ(WEXITSTATUS(*ime.status), 0) << readText(logFile);
  EXPECT_TRUE(logged(std::string("SHUTDOWN begin reason=") + GetParam().reason)) << readText(logFile);
  EXPECT_FALSE(logged("FATAL")) << readText(logFile);
}

INSTANTIATE_TEST_SUITE_P(Endings, TamselInputOnIBus,
                         ::testing::Values(Ending{"Sigterm", "SIGTERM"}, Ending{"DisplayEnds", "display-ended"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsel::input_method
