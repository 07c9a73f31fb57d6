// The real-desktop lane: `Tamsel player --server URL` as its own process on a private X11 desktop,
// against the media server stand-in. The window opens titled "Tamsel Player" with the address
// probed; the user's keys (XTest) type the fixture user's name and password into the sign-in form
// and the server sees the sign-in, the new account's libraries and home page being asked for, then
// Ctrl+K's search for what was typed. Return picks the first result and Space plays it from its page;
// the server hears the playback start, playerctl sees it playing on the desktop's bus, pauses it, and
// the server hears the pause. Each key is pressed once its target has the keyboard, as a screen
// reader reads the window's focus (atspi_focus.py), never after a pause: a Space that plays, tapped
// again on a busy machine, pauses.
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/desktop/desktop_session.h"
#include "platform/testing/desktop/xtest_keyboard.h"
#include "platform/testing/temp_folder.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::app::player_window {
namespace {

namespace desktop = platform::testing::desktop;
namespace fixture = player::testing::fixture;
using namespace std::chrono_literals;

// Polls `done` until it holds or the desktop's start bound passes.
bool eventually(const std::function<bool()>& done) {
  const auto bound = std::chrono::steady_clock::now() + desktop::startBound;
  while (std::chrono::steady_clock::now() < bound) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Where the program's keyboard focus is, as a screen reader reads it (atspi_focus.py): its role,
// name and frame, or {"error": ...}.
nlohmann::json focusOf(const desktop::DesktopSession& session, pid_t pid) {
  auto read = platform::testing::runProgram(
      {TAMSEL_PYTHON, platform::testing::sourcePath("platform/testing/desktop/atspi_focus.py"), std::to_string(pid)},
      session.environment());
  nlohmann::json answer = {{"error", read.output}};
  std::istringstream lines(read.output);
  for (std::string line; std::getline(lines, line);) {  // GI may warn before the answer
    if (line.starts_with("{")) answer = nlohmann::json::parse(line, nullptr, false);
  }
  return answer.is_discarded() ? nlohmann::json{{"error", read.output}} : answer;
}

bool isPart(const nlohmann::json& focus, std::string_view role, std::string_view name = {}) {
  return focus.value("role", "") == role && (name.empty() || focus.value("name", "") == name);
}

// Taps Tab, one tap at a time once the last has moved the focus, until `reached` holds for the part
// left and the part now focused. The window's focus chain comes round again, so a part that was not
// in it yet (a form still opening) is reached on a later round. The focus at the end, or an error.
nlohmann::json tabTo(desktop::XTestKeyboard& keyboard, const std::function<nlohmann::json()>& focus,
                     const std::function<bool(const nlohmann::json&, const nlohmann::json&)>& reached) {
  nlohmann::json last;
  if (!eventually([&] { return !(last = focus()).contains("error"); })) return {{"error", "no focus: " + last.dump()}};
  for (int tab = 0; tab < 20; ++tab) {
    keyboard.tap(XK_Tab);
    nlohmann::json now;
    if (!eventually([&] { return (now = focus()) != last && !now.contains("error"); }))
      return {{"error", "a Tab moved no focus from " + last.dump()}};
    if (reached(last, now)) return now;
    last = now;
  }
  return {{"error", "20 Tabs did not reach the part, the last at " + last.dump()}};
}

void type(desktop::XTestKeyboard& keyboard, std::string_view text) {
  for (char c : text) keyboard.tap(static_cast<unsigned long>(static_cast<unsigned char>(c)));  // Latin-1 keysyms
}

TEST(PlayerWindowLane, SignsInSearchesPlaysAndPausesFromTheDesktop) {
  TAMSEL_DESKTOP_LANE(session);
  platform::testing::TempFolder folder("player-window-lane");
  player::testing::MediaServerStandIn server({.folder = folder.path()});
  server.setQuickConnectEnabled(false);  // the password form shows at once
  const auto count = [&](std::string_view path) {
    int n = 0;
    for (const auto& request : server.requests()) n += request.path == path;
    return n;
  };

  // A real X11 window, whatever platform the test's own environment names; its accessible tree on
  // the desktop's accessibility bus, as a screen reader has it.
  std::vector<std::string> environment{"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
  environment.insert(environment.end(), session->environment().begin(), session->environment().end());
  auto program = platform::testing::startProgram(
      platform::testing::tiedToThisProcess({platform::testing::buildPath(TAMSEL_PROGRAM), "player", "--server", server.baseUrl()}), environment,
      false, true);
  ASSERT_GT(program.pid, 0);
  const auto focus = [&] { return focusOf(*session, program.pid); };
  // The window, by its title, and the probe of the address it was given.
  ASSERT_TRUE(eventually([&] {
    return session->run({"xprop", "-name", "Tamsel Player", "WM_NAME"}).output.find("Tamsel Player") != std::string::npos;
  }));
  ASSERT_TRUE(eventually([&] { return count("/QuickConnect/Enabled") > 0; }));
  // The form's fields follow the address field, Connect and the form's disclosure ("Sign in") in
  // the focus chain (the offscreen window test checks the same steps), once the probe's answer has
  // opened the form.
  desktop::XTestKeyboard keyboard(session->display());
  ASSERT_TRUE(keyboard.open());
  const auto user = tabTo(keyboard, focus, [](const nlohmann::json& left, const nlohmann::json& now) {
    return isPart(left, "push button", "Sign in") && isPart(now, "text");
  });
  ASSERT_FALSE(user.contains("error")) << user.dump();
  type(keyboard, fixture::userName);
  const auto password = tabTo(keyboard, focus, [&](const nlohmann::json& left, const nlohmann::json&) { return left == user; });
  ASSERT_TRUE(isPart(password, "password text")) << password.dump();
  type(keyboard, fixture::password);
  keyboard.tap(XK_Return);

  ASSERT_TRUE(eventually([&] { return count("/Users/AuthenticateByName") == 1; }));
  ASSERT_TRUE(eventually([&] { return count("/UserViews") > 0; }));  // the sidebar's libraries
  EXPECT_TRUE(eventually([&] { return count("/UserItems/Resume") > 0; }));  // the home page's first row

  // Ctrl+K opens the search, which asks the server for what it searches once the term rests.
  // The overlay's field takes the keyboard as it shows, then its warm-up asks for the title index.
  const auto indexAsks = [&] {
    return std::ranges::count_if(server.requests(), [](const auto& request) { return request.queryValue("limit") == "20000"; });
  };
  const auto asksBefore = indexAsks();
  keyboard.key(XK_Control_L, true);
  keyboard.tap(XK_k);
  keyboard.key(XK_Control_L, false);
  ASSERT_TRUE(eventually([&] { return indexAsks() > asksBefore; }));
  type(keyboard, "harb");
  EXPECT_TRUE(eventually([&] {
    for (const auto& request : server.requests())
      for (const auto& [name, value] : request.query)
        if ((name == "searchTerm" || name == "SearchTerm") && value == "harb") return true;
    return false;
  }));
  // The desktop's media controls know the player (nothing plays yet).
  const std::string player = "tamsel.instance" + std::to_string(program.pid);
  EXPECT_TRUE(eventually([&] { return session->run({"playerctl", "-l"}).output.find(player) != std::string::npos; }));
  EXPECT_EQ(session->run({"playerctl", "-p", player, "status"}).output, "Stopped\n");

  // Return in the search field picks the first result, once there is one (before, it picks
  // nothing): tapped again only while the field keeps the keyboard. The film's page asks for its
  // record and gives the keyboard to "Play", so one Space, once "Play" has it, plays the film.
  const auto asked = [&](std::string_view suffix) {
    return std::ranges::any_of(server.requests(), [&](const auto& request) { return request.path.ends_with(suffix); });
  };
  const auto field = focus();
  ASSERT_TRUE(isPart(field, "text")) << field.dump();
  nlohmann::json onPage;
  const auto bound = std::chrono::steady_clock::now() + desktop::startBound;
  while (!isPart(onPage = focus(), "push button", "Play") && std::chrono::steady_clock::now() < bound) {
    if (onPage == field) keyboard.tap(XK_Return);
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(isPart(onPage, "push button", "Play")) << onPage.dump();
  ASSERT_TRUE(eventually([&] { return asked("/Items/" + std::string(fixture::film)); }));
  keyboard.tap(XK_space);
  ASSERT_TRUE(eventually([&] { return count("/Videos/" + std::string(fixture::film) + "/stream") > 0; }))
      << "the Space on \"Play\" played nothing";  // played directly: the file's own stream
  EXPECT_TRUE(eventually([&] { return count("/Sessions/Playing") == 1; }));  // the start, after a second watched
  const auto status = [&] { return session->run({"playerctl", "-p", player, "status"}).output; };
  EXPECT_TRUE(eventually([&] { return status() == "Playing\n"; })) << status();
  EXPECT_EQ(session->run({"playerctl", "-p", player, "play-pause"}).status, 0);
  EXPECT_TRUE(eventually([&] { return status() == "Paused\n"; })) << status();
  // The next progress report (every 10 s) tells the server it is paused.
  EXPECT_TRUE(eventually([&] {
    for (const auto& request : server.requests())
      if (request.path == "/Sessions/Playing/Progress") {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_object() && body.value("IsPaused", false)) return true;
      }
    return false;
  }));
  platform::testing::stopProgram(program);
}

}  // namespace
}  // namespace tamsel::app::player_window
