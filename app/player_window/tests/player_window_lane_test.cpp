// The real-desktop lane: `Tamsel player --server URL` as its own process on a private X11 desktop,
// against the media server stand-in. The window opens titled "Tamsel Player" with the address
// probed; the user's keys (XTest) type the fixture user's name and password into the sign-in form
// and the server sees the sign-in, the new account's libraries and home page being asked for, then
// Ctrl+K's search for what was typed. Return picks the first result and Space plays it from its page;
// the server hears the playback start, playerctl sees it playing on the desktop's bus, pauses it, and
// the server hears the pause.
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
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

// Taps `key` until `landed` holds, waiting `settle` after each tap (for a key that is lost while the
// window is still being rebuilt under it), within the desktop's start bound.
bool tapUntil(desktop::XTestKeyboard& keyboard, unsigned long key, const std::function<bool()>& landed,
              std::chrono::milliseconds settle) {
  const auto bound = std::chrono::steady_clock::now() + desktop::startBound;
  while (std::chrono::steady_clock::now() < bound) {
    keyboard.tap(key);
    const auto until = std::chrono::steady_clock::now() + settle;
    while (std::chrono::steady_clock::now() < until) {
      if (landed()) return true;
      std::this_thread::sleep_for(50ms);
    }
  }
  return false;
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

  // A real X11 window, whatever platform the test's own environment names.
  std::vector<std::string> environment{"QT_QPA_PLATFORM=xcb"};
  environment.insert(environment.end(), session->environment().begin(), session->environment().end());
  auto program = platform::testing::startProgram(
      platform::testing::tiedToThisProcess({platform::testing::buildPath(TAMSEL_PROGRAM), "player", "--server", server.baseUrl()}), environment,
      false, true);
  ASSERT_GT(program.pid, 0);
  // The window, by its title, and the probe of the address it was given.
  ASSERT_TRUE(eventually([&] {
    return session->run({"xprop", "-name", "Tamsel Player", "WM_NAME"}).output.find("Tamsel Player") != std::string::npos;
  }));
  ASSERT_TRUE(eventually([&] { return count("/QuickConnect/Enabled") > 0; }));
  // The answer reaches the page within a few frames; the form's fields follow the address field in
  // the focus chain (the offscreen window test checks the same steps).
  std::this_thread::sleep_for(1s);
  desktop::XTestKeyboard keyboard(session->display());
  ASSERT_TRUE(keyboard.open());
  for (int tab = 0; tab < 3; ++tab) keyboard.tap(XK_Tab);  // Connect, the form's disclosure, the user name
  type(keyboard, fixture::userName);
  keyboard.tap(XK_Tab);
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
  EXPECT_NE(session->run({"playerctl", "-l"}).output.find(player), std::string::npos);
  EXPECT_EQ(session->run({"playerctl", "-p", player, "status"}).output, "Stopped\n");

  // Return picks the first result once the results show: the film's page asks for its record. The
  // page gives the keyboard to "Play", so Space plays it (a Space lost to the page's rebuild is tapped again).
  const auto asked = [&](std::string_view suffix) {
    return std::ranges::any_of(server.requests(), [&](const auto& request) { return request.path.ends_with(suffix); });
  };
  ASSERT_TRUE(tapUntil(keyboard, XK_Return, [&] { return asked("/Items/" + std::string(fixture::film)); }, 1s));
  ASSERT_TRUE(tapUntil(keyboard, XK_space, [&] { return count("/Videos/" + std::string(fixture::film) + "/stream") > 0; },
                       3s));  // played directly: the file's own stream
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
