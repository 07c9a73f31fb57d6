#pragma once
// Test support of the capture engine: a memory device behind a catalog, a phase-continuous sine,
// draining a channel, and the numpy references of capture_reference.py.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/audio_engine.h"
#include "platform/audio_device/memory_audio_devices.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/session/notification_center.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::app::capture::testing {

inline std::vector<float> sine(double hertz, double rate, std::int64_t first, std::size_t count, double amplitude = 0.5) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hertz * static_cast<double>(first + static_cast<std::int64_t>(i)) / rate));
  return samples;
}

// Everything a channel holds, as one stream, and the array sizes it came in.
struct Drained {
  std::vector<float> samples;
  std::vector<std::size_t> sizes;
};
inline Drained drainAll(SamplePipeline& pipeline) {
  Drained drained;
  for (const auto& array : pipeline.drain()) {
    drained.sizes.push_back(array.size());
    drained.samples.insert(drained.samples.end(), array.samples().begin(), array.samples().end());
  }
  return drained;
}
inline void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

inline std::string runReference(const std::string& arguments) {
  const auto script = platform::testing::sourcePath("app/capture/tests/capture_reference.py");
  auto run = platform::testing::runProgram({"/bin/sh", "-c", std::string(TAMSEL_PYTHON) + " " + script + " " + arguments});
  EXPECT_EQ(run.status, 0) << arguments;
  return run.output;
}

// The tone the seam tests play, and the residual under which a stream counts as one unbroken sine:
// soxr's high quality keeps aliasing and ripple near -100 dB; a one-sample slip at 440 Hz leaves about
// -20 dB, a third of a sample about -30 dB.
inline constexpr double toneHertz = 440;
inline constexpr double seamlessResidualDb = -60;

// The residual (dB below the signal) of one `hertz` sine fitted to a 16 kHz stream, leaving out
// its first `skip` samples.
inline double sineResidualDb(const std::vector<float>& samples, double hertz, std::size_t skip) {
  platform::testing::TempFolder folder("sinefit");
  const auto path = folder.path() / "stream.f32";
  writeFloats(path, samples);
  return std::stod(runReference("sine " + path.string() + " " + std::to_string(hertz) + " " + std::to_string(skip)));
}

using ::tamsel::platform::testing::eventually;

// A memory device of the listing: `channels` inputs at `rate`.
inline platform::AudioDevice memoryDevice(std::string uid, int channels, double rate = 48000, std::uint32_t transport = 0) {
  platform::AudioDevice device;
  device.uid = uid;
  device.name = std::move(uid);
  device.inputChannels = channels;
  device.nominalSampleRate = rate;
  device.transportType = transport;
  return device;
}

// Memory devices behind both catalogs, listed before the constructor returns.
struct MemoryInputs {
  MemoryInputs(platform::Clock& clock, platform::AudioDeviceList list) {
    auto backend = std::make_unique<platform::MemoryAudioDevices>(clock);
    memory = backend.get();
    memory->setDevices(list);
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(backend));
    devices = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<DeviceCatalog>(*devices, notifications);
    for (auto& device : list.devices) device.isDefault = device.uid == list.defaultUID;  // as the catalog marks it
    EXPECT_TRUE(eventually([&] { return inputs->snapshot() == DeviceCatalog::readInputDevices(list); }));
  }
  platform::MemoryAudioDevices* memory = nullptr;
  std::unique_ptr<platform::AudioDeviceCatalog> devices;
  platform::session::NotificationCenter notifications;
  std::unique_ptr<DeviceCatalog> inputs;
};

// An engine over one memory device ("mic"); pushes reach the engine's render path on the caller's thread.
struct MemoryEngine {
  explicit MemoryEngine(double rate, int channels = 1) {
    auto backend = std::make_unique<platform::MemoryAudioDevices>(clock);
    devices = backend.get();
    list(rate, channels);
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(backend));
    catalog = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<DeviceCatalog>(*catalog, notifications);
    engine = std::make_unique<AudioEngine>(
        *inputs, output,
        [this](std::string_view line) {
          std::lock_guard lock(logMutex);
          log.emplace_back(line);
        },
        clock);
  }
  // Lists "mic" at `rate` (no device at all when `channels` is 0) and waits until the catalog has it.
  void list(double rate, int channels) {
    platform::AudioDeviceList listing;
    if (channels > 0) {
      platform::AudioDevice mic;
      mic.uid = "mic";
      mic.name = "Memory microphone";
      mic.inputChannels = channels;
      mic.nominalSampleRate = rate;
      mic.isDefault = true;
      listing.devices.push_back(mic);
      listing.defaultUID = "mic";
    }
    devices->setDevices(listing);
    if (catalog) {
      EXPECT_TRUE(eventually([&] {
        return catalog->snapshot().sameListing(listing) && inputs->snapshot() == DeviceCatalog::readInputDevices(listing);
      }));
    }
  }
  // Pushes `samples` (mono) in blocks of `block` frames.
  void push(const std::vector<float>& samples, std::size_t block) {
    for (std::size_t at = 0; at < samples.size(); at += block) {
      const auto n = std::min(block, samples.size() - at);
      devices->push("mic", std::span<const float>(samples).subspan(at, n));
    }
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex);
    return log;
  }

  platform::ManualClock clock;
  platform::MemoryAudioDevices* devices = nullptr;
  std::unique_ptr<platform::AudioDeviceCatalog> catalog;
  platform::session::RecordingNotificationCenter notifications;
  std::unique_ptr<DeviceCatalog> inputs;
  platform::NullAudioOutput output;
  std::mutex logMutex;
  std::vector<std::string> log;
  std::unique_ptr<AudioEngine> engine;
};

}  // namespace tamsel::app::capture::testing
