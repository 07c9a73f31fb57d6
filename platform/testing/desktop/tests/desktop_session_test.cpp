// The harness itself, checked with xprop: the window manager names the test window active and its
// pid, and the window reports a change of its text; a session's end gives the environment back; a
// case killed midway leaves no program of its desktop behind.
#include "platform/testing/desktop/desktop_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tamsel::platform::testing::desktop {
namespace {

std::string property(const DesktopSession& session, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xprop"};
  argv.insert(argv.end(), args.begin(), args.end());
  return session.run(argv).output;
}

TEST(DesktopSession, TheTestWindowIsActiveAndReportsItsChanges) {
  TAMSEL_DESKTOP_LANE(session);
  auto window = session->openTestWindow();
  ASSERT_TRUE(window.has_value()) << window.error();
  auto& w = **window;

  std::ostringstream id;
  id << "0x" << std::hex << w.windowID();
  EXPECT_NE(property(*session, {"-root", "_NET_ACTIVE_WINDOW"}).find(id.str()), std::string::npos);
  EXPECT_NE(property(*session, {"-id", id.str(), "_NET_WM_PID"}).find(std::to_string(w.pid())), std::string::npos);

  w.setText("plain", "héllo", 2);
  auto state = w.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "héllo" && e["caret"] == 2; });
  ASSERT_TRUE(state.has_value()) << state.error();

  auto geometry = w.geometry("plain");
  ASSERT_TRUE(geometry.has_value()) << geometry.error();
  EXPECT_EQ((*geometry)["characters"].size(), 5u);
  EXPECT_GT((*geometry)["frame"][2].get<double>(), 0);
}

TEST(DesktopSession, StartsAPrivateIBusDaemonWhenAskedFor) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  EXPECT_FALSE(session->ibusAddress().empty());
  auto window = session->openTestWindow();
  ASSERT_TRUE(window.has_value()) << window.error();
}

// The programs a case starts inherit this process's environment: a session's end gives back what
// its enter() replaced, so that the next case's programs do not see this desktop.
TEST(DesktopSession, ItsEndGivesThisProcessItsEnvironmentBack) {
  const char* outer = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> kept = outer != nullptr ? std::optional<std::string>(outer) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/before", 1);
  ::unsetenv("TAMSEL_INPUT_METHOD");
  {
    TAMSEL_DESKTOP_LANE(session, .environment = {"TAMSEL_INPUT_METHOD=ibus"});
    EXPECT_STREQ(std::getenv("TAMSEL_INPUT_METHOD"), "ibus");
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), (session->folder() / "config").string());
  }
  EXPECT_EQ(std::getenv("TAMSEL_INPUT_METHOD"), nullptr);
  EXPECT_STREQ(std::getenv("XDG_CONFIG_HOME"), "/before");
  if (kept) {
    ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// A case that dies without its destructors (a sanitizer's halt, ctest's time-out) must leave nothing
// holding its output: ctest reads a case's output until every writer has closed it. The desktop
// (with IBus, and a window that has the accessibility bus start its registry) runs in a child that
// writes to a pipe; the child is killed, and the pipe must close.
TEST(DesktopSession, ACaseKilledMidwayLeavesNothingHoldingItsOutput) {
  if (auto missing = missingLanePart(true, false, false); !missing.empty()) GTEST_SKIP() << "the lane needs " << missing;
  int output[2];
  int ready[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    auto session = DesktopSession::start({.ibus = true});
    std::unique_ptr<TestWindow> window;
    if (session) {
      (*session)->enter();
      if (auto opened = (*session)->openTestWindow()) window = std::move(*opened);
    }
    const char said = window ? 'y' : 'n';
    (void)!::write(ready[1], &said, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(output[1]);
  ::close(ready[1]);
  auto readable = [](int fd, int milliseconds) {
    pollfd wanted{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&wanted, 1, milliseconds) == 1;
  };
  char said = 'n';
  const bool started = readable(ready[0], 60'000) && ::read(ready[0], &said, 1) == 1 && said == 'y';
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  std::string written;
  bool closed = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !closed && std::chrono::steady_clock::now() < until;) {
    if (!readable(output[0], 1000)) continue;
    char buffer[4096];
    const ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got <= 0) closed = true;
    if (got > 0) written.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  EXPECT_TRUE(started) << written;
  EXPECT_TRUE(closed) << "a program of the killed case's desktop still holds its output 30 s on: " << written;
}

}  // namespace
}  // namespace tamsel::platform::testing::desktop
