#pragma once
// Test support: a private dbus-daemon for one test (its own folder, config and address).
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "platform/session/session_bus.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::session::testing {

// A session bus that any uid of this machine may join (the session bus's own policy admits only
// its user), so that a test can show that our own check drops the others. With type "system" it
// stands for the machine's system bus.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& type = "session") {
    // Others must reach the socket inside.
    ::chmod(folder_.path().c_str(), 0711);
    const auto config = folder_.path() / "bus.conf";
    std::ofstream(config) << "<busconfig><type>" << type << "</type>"
                          << "<listen>unix:path=" << (folder_.path() / "bus").string() << "</listen>"
                          << "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          << "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = platform::testing::startProgram(platform::testing::tiedToThisProcess(
        {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}));
    address_ = platform::testing::readLine(daemon_);
  }
  ~PrivateBus() { platform::testing::stopProgram(daemon_); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  std::shared_ptr<SessionBus> connect() {
    auto bus = SessionBus::connect(address_, Clock::monotonic(), std::chrono::seconds(30));
    EXPECT_TRUE(bus.has_value()) << (bus ? "" : bus.error().description());
    return bus ? *bus : nullptr;
  }

 private:
  platform::testing::TempFolder folder_{"bus"};
  platform::testing::RunningProgram daemon_;
  std::string address_;
};

}  // namespace tamsel::platform::session::testing
