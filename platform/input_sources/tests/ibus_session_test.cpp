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
  std::ofstream(bus / (machine() + "-unix-wayland-1")) << "IBUS_ADDRESS=unix:path=/a,guid=1\n";
  const std::string config = (folder.path() / "config").string();
  using Addresses = std::vector<std::string>;
  const Addresses a{"unix:path=/a,guid=1"}, b{"unix:path=/b,guid=2"};
  const Environment first{{"DISPLAY", ":41"}, {"XDG_CONFIG_HOME", config}};
  EXPECT_EQ(ibusAddressesOf(first), a);
  EXPECT_EQ(ibusAddressesOf({{"DISPLAY", ":41.0"}, {"XDG_CONFIG_HOME", config}}), a) << "the screen is no part of it";
  EXPECT_EQ(ibusAddressesOf({{"DISPLAY", ":42"}, {"XDG_CONFIG_HOME", config}}), b);
  EXPECT_EQ(ibusAddressesOf({{"IBUS_ADDRESS", "unix:path=/a,guid=1"}, {"DISPLAY", ":42"}}), a)
      << "the address given wins over the display's file";
  EXPECT_EQ(ibusAddressesOf({{"IBUS_ADDRESS_FILE", (bus / (machine() + "-unix-42")).string()}}), b);
  EXPECT_EQ(ibusAddressesOf({{"DISPLAY", ":43"}, {"XDG_CONFIG_HOME", config}}), Addresses{}) << "no daemon there";
  EXPECT_EQ(ibusAddressesOf({{"HOME", "/nonexistent"}}), Addresses{}) << "no display, no address";
  // A Wayland session's programs, with the Xwayland display or without it, reach its one daemon.
  EXPECT_EQ(ibusAddressesOf({{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CONFIG_HOME", config}}), a);
  EXPECT_TRUE(reachesIBusAt({{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":42"}, {"XDG_CONFIG_HOME", config}},
                            "unix:path=/a,guid=1"));
  EXPECT_TRUE(reachesIBusAt(first, "unix:path=/a,guid=1"));
  EXPECT_FALSE(reachesIBusAt(first, "unix:path=/b,guid=2")) << "another login's daemon";
}

TEST(IBusSession, AProcessEnvironmentIsReadAsItsOwn) {
  auto mine = environmentOf(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(mine.has_value());
  // /proc holds the environment the process began with; the test's runner gave it a PATH.
  ASSERT_EQ(mine->count("PATH"), 1u);
  EXPECT_EQ(environmentOf(-1), std::nullopt);
  EXPECT_EQ(parseEnvironmentBlock(std::string_view("A=1\0B=x=y\0junk\0A=2\0", 19)),
            (Environment{{"A", "1"}, {"B", "x=y"}}));
}

}  // namespace
}  // namespace tamsel::platform::input_sources
