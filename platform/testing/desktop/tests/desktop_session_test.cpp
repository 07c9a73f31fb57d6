// The harness itself, checked with xprop: the window manager names the test window active and its
// pid, and the window reports a change of its text; a session's end gives the environment back.
#include "platform/testing/desktop/desktop_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace tamsel::platform::testing::desktop
