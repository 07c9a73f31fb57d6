#pragma once
// The discovery lane's fixture (label netns, scripts/netns): one avahi-daemon for the whole suite on
// a private system bus, inside a network namespace of its own (avahi_namespace.sh), so that its
// multicast stays off the machine's network. Skipped, with the reason, where a tool or the rights
// are missing. libdbus reads the system bus's address once per process, hence one daemon a suite.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::net {

class AvahiLane : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "gdbus"}) {
      if (!testing::hasProgram(tool)) {
        lane().skipReason = std::string("needs ") + tool + " (scripts/netns installs the lane's packages)";
        return;
      }
    }
    if (geteuid() != 0) {
      lane().skipReason = "needs root: avahi-daemon runs in a network and mount namespace of its own";
      return;
    }
    lane().folder = std::make_unique<testing::TempFolder>("avahi-lane");
    lane().program = testing::startProgram({"unshare", "-n", "-m", "--propagation", "private", "sh",
                                    platform::testing::sourcePath("platform/net/tests/avahi_namespace.sh"), lane().folder->path().string()},
                                   {}, false, true);
    if (testing::readLine(lane().program) != "ready") {
      lane().failure = "avahi_namespace.sh did not get to start the daemons (unshare, ip or mount failed)";
      return;
    }
    lane().bus = "unix:path=" + (lane().folder->path() / "system_bus").string();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", lane().bus.c_str(), 1);
    auto waited = testing::runProgram({"gdbus", "wait", "--system", "--timeout", "30", "org.freedesktop.Avahi"});
    if (waited.status != 0) lane().failure = "avahi-daemon did not come up on the private bus";
  }
  static void TearDownTestSuite() {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (lane().program.pid > 0) {
      kill(-lane().program.pid, SIGTERM);  // the script ends both daemons and waits for them
      testing::finishProgram(lane().program);
      lane().program = {};
    }
    lane().folder.reset();
  }
  void SetUp() override {
    if (!lane().skipReason.empty()) GTEST_SKIP() << lane().skipReason;
    ASSERT_TRUE(lane().failure.empty()) << lane().failure;
  }

  // The suite's daemon, from SetUpTestSuite to TearDownTestSuite.
  struct Lane {
    std::string skipReason;
    std::string failure;
    std::unique_ptr<testing::TempFolder> folder;
    testing::RunningProgram program;
    std::string bus;
  };
  static Lane& lane() {
    static Lane value;
    return value;
  }
};

}  // namespace tamsel::platform::net
