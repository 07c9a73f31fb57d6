#pragma once
// Test support: the application's device catalog over a private PulseAudio server alone (no
// generated device beside it), with a recording notification centre.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/capture/device_catalog.h"
#include "app/capture/tests/capture_test_support.h"
#include "platform/audio_device/pulse_audio_devices.h"
#include "platform/audio_device/pulse_connection.h"
#include "platform/audio_device/testing/pulse_test_server.h"
#include "platform/session/notification_center.h"

namespace tamsel::app::capture::testing {

// Keeps a pipe source's fifo full of one repeated pattern until it goes, never blocking: a source
// reads only while something records from it.
class Feeder {
 public:
  Feeder(const std::filesystem::path& fifo, std::vector<float> pattern)
      : thread_([this, fifo, pattern = std::move(pattern)] {
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) return;
          const auto* bytes = reinterpret_cast<const char*>(pattern.data());
          const std::size_t size = pattern.size() * sizeof(float);
          std::size_t at = 0;
          while (!done_) {
            const auto wrote = ::write(fd, bytes + at, size - at);
            if (wrote > 0) {
              at = (at + static_cast<std::size_t>(wrote)) % size;
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the fifo is full
            }
          }
          ::close(fd);
        }) {}
  ~Feeder() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

struct PulseInputs {
  explicit PulseInputs(const std::vector<platform::testing::PipeSource>& sources = {}) : server(sources) {}
  // Connects; false (with a failure) when the server is not there.
  bool connect() {
    auto connection = platform::PulseConnection::connect(server.server(), platform::Clock::monotonic(), std::chrono::seconds(5));
    if (!connection) {
      ADD_FAILURE() << connection.error().description();
      return false;
    }
    auto pulse = platform::PulseAudioDevices::create(*connection);
    if (!pulse) {
      ADD_FAILURE() << pulse.error().description();
      return false;
    }
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(*pulse));
    devices = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<DeviceCatalog>(*devices, notifications);
    return true;
  }
  // Loads a module by pactl; its index.
  std::string load(const std::string& module) {
    std::string index;
    EXPECT_EQ(server.pactl("load-module " + module, &index), 0) << module;
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    return index;
  }
  // Waits until the catalog lists (or no longer lists) `uid`.
  bool listed(const std::string& uid, bool present = true) {
    return eventually([&] { return inputs->entry(uid).has_value() == present; });
  }

  platform::testing::PulseTestServer server;
  std::unique_ptr<platform::AudioDeviceCatalog> devices;
  platform::session::RecordingNotificationCenter notifications;
  std::unique_ptr<DeviceCatalog> inputs;
};

}  // namespace tamsel::app::capture::testing

// In a test body: the server's checks, then the connection.
#define TAMSEL_REQUIRE_PULSE_INPUTS(pulse)        \
  do {                                            \
    TAMSEL_REQUIRE_PULSE_SERVER((pulse).server);  \
    ASSERT_TRUE((pulse).connect());               \
  } while (false)
