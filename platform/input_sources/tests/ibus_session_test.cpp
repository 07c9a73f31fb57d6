// Which IBus daemon an environment leads to: two logins of one user (their displays, their daemons'
// address files) are apart; a process given the address and one that reads it from the file are one.
#include "platform/input_sources/ibus_session.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::platform::input_sources {
namespace {

namespace fs = std::filesystem;

std::string machine() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream file(path);
    std::string id;
    if (std::getline(file, id) && !id.empty()) return id;
  }
  return {};
}

TEST(IBusSession, EachLoginLeadsToItsOwnDaemon) {
  testing::TempFolder folder("ibus-session");
  const fs::path bus = folder.path() / "config" / "ibus" / "bus";
  fs::create_directories(bus);
  // The two daemons' address files, as ibus-daemon writes them (comments, then the variables).
  std::ofstream(bus / (machine() + "-unix-41")) << "# This file is created by ibus-daemon\nIBUS_ADDRESS=unix:path=/a,guid=1\nIBUS_DAEMON_PID=11\n";
  std::ofstream(bus / (machine() + "-unix-42")) << "IBUS_ADDRESS=unix:path=/b,guid=2\nIBUS_DAEMON_PID=12\n";
  const std::string config = (folder.path() / "config").string();
  const Environment first{{"DISPLAY", ":41"}, {"XDG_CONFIG_HOME", config}};
  const Environment firstScreen{{"DISPLAY", ":41.0"}, {"XDG_CONFIG_HOME", config}};
  const Environment second{{"DISPLAY", ":42"}, {"XDG_CONFIG_HOME", config}};
  const Environment given{{"IBUS_ADDRESS", "unix:path=/a,guid=1"}, {"DISPLAY", ":42"}};
  const Environment named{{"IBUS_ADDRESS_FILE", (bus / (machine() + "-unix-42")).string()}};
  const Environment noDaemon{{"DISPLAY", ":43"}, {"XDG_CONFIG_HOME", config}};

  EXPECT_EQ(ibusSessionOf(first), "unix:path=/a,guid=1");
  EXPECT_EQ(ibusSessionOf(firstScreen), ibusSessionOf(first));
  EXPECT_EQ(ibusSessionOf(second), "unix:path=/b,guid=2");
  EXPECT_EQ(ibusSessionOf(given), ibusSessionOf(first)) << "the address given wins over the display's file";
  EXPECT_EQ(ibusSessionOf(named), ibusSessionOf(second));
  EXPECT_EQ(ibusSessionOf(noDaemon), "file:" + (bus / (machine() + "-unix-43")).string());
  EXPECT_EQ(ibusSessionOf({{"HOME", "/home/x"}}), std::nullopt) << "no display, no address";
  EXPECT_EQ(ibusSessionOf({{"WAYLAND_DISPLAY", "wayland-1"}, {"HOME", "/home/x"}}),
            "file:/home/x/.config/ibus/bus/" + machine() + "-unix-wayland-1");
}

TEST(IBusSession, AProcessEnvironmentIsReadAsItsOwn) {
  auto mine = environmentOf(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(mine.has_value());
  // /proc holds the environment the process began with; this test's runner sets PATH for it.
  EXPECT_EQ(mine->count("PATH"), ownEnvironment().count("PATH"));
  EXPECT_EQ(environmentOf(-1), std::nullopt);
}

}  // namespace
}  // namespace tamsel::platform::input_sources
