#pragma once
// The simulated desktop's broker in process and this test as Tamsel's application on it, over its
// own connection whose events run on the Qt main thread (as Tamsel's main queue runs them): what a
// test of a bridged text view of Tamsel's windows stands on. The world itself plays the input method.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::main_window::testing {

// The broker answers on its own threads: the main thread runs what arrives until the condition
// holds, within a bound far above any loaded machine's round trip.
inline bool settlesTo(const std::function<bool()>& condition) {
  return platform::testing::eventually(
      [&] {
        QCoreApplication::processEvents();
        return condition();
      },
      std::chrono::seconds(10));
}

struct SimFieldRig {
  // Starts the broker and says hello as the application; false (with the test's failure) when either fails.
  bool start(const char* bundleID) {
    EXPECT_TRUE(platform::ensurePrivateFolder(folder.path() / "run"));
    std::filesystem::create_directories(folder.path() / "registry");
    auto started = platform::sim::SimDesk::start({.socketPath = folder.path() / "run" / "simdesk.sock",
                                                  .registryFolder = folder.path() / "registry"},
                                                 platform::Clock::monotonic());
    EXPECT_TRUE(started) << started.error().description();
    if (!started) return false;
    desk = std::move(*started);
    auto connected = platform::sim::SimDeskClient::connect(
        folder.path() / "run" / "simdesk.sock",
        [](std::function<void()> work) { QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection); },
        platform::Clock::monotonic());
    EXPECT_TRUE(connected) << connected.error().description();
    if (!connected) return false;
    client = *connected;
    auto hello = client->request("hello", nlohmann::json{{"role", "application"}, {"bundleID", bundleID}, {"name", "Tamsel"}});
    EXPECT_TRUE(hello);
    if (!hello) return false;
    pid = static_cast<std::int32_t>(hello->value("pid", 0));
    return true;
  }
  // Closes the connection and the broker; the views bridged to it go first.
  void stop() {
    if (client) client->close();
    client.reset();
    desk.reset();
    QCoreApplication::processEvents();  // deliveries queued before the close
  }

  platform::testing::TempFolder folder{"simdesk-field"};
  std::unique_ptr<platform::sim::SimDesk> desk;
  std::shared_ptr<platform::sim::SimDeskClient> client;
  std::int32_t pid = 0;
};

}  // namespace tamsel::app::main_window::testing
