#include "platform/audio_device/pulse_audio_devices.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio_device/audio_backend_choice.h"
#include "platform/audio_device/audio_device_catalog.h"
#include "platform/audio_device/testing/pulse_test_server.h"
#include "platform/audio_device/tests/capture_recorder.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

using testing::CaptureRecorder;
using testing::FifoWriter;
using testing::PulseTestServer;

// Every value differs from zero, so the signal is found behind any silence the source sends first.
float signalValue(std::size_t frame, int channel) {
  const float magnitude = 0.001f + static_cast<float>(frame % 997) / 1000.0f;
  return channel == 0 ? magnitude : -magnitude * 0.5f;
}

std::set<std::string> pactlSources(const PulseTestServer& server) {
  std::string listing;
  server.pactl("list short sources", &listing);
  std::set<std::string> names;
  std::istringstream lines(listing);
  std::string index, name, rest;
  while (lines >> index >> name && std::getline(lines, rest)) {
    if (!name.ends_with(".monitor")) names.insert(name);
  }
  return names;
}

struct ExactCase {
  int rate;
  int channels;
  std::optional<int> channel;
};

TEST(PulseAudioDevicesTest, CaptureIsSampleExactAtTheSourceRate) {
  for (const ExactCase& c : {ExactCase{48000, 1, {}}, ExactCase{44100, 1, {}}, ExactCase{48000, 2, 2}, ExactCase{44100, 2, {}}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    PulseTestServer server({{"mic", c.rate, c.channels}});
    TAMSEL_REQUIRE_PULSE_SERVER(server);
    auto connection = PulseConnection::connect(server.server(), Clock::monotonic());
    ASSERT_TRUE(connection) << connection.error().description();
    auto devices = PulseAudioDevices::create(*connection);
    ASSERT_TRUE(devices) << devices.error().description();
    const auto list = (*devices)->devices();
    const auto* mic = list.find("mic");
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->inputChannels, c.channels);
    EXPECT_EQ(mic->nominalSampleRate, c.rate);
    EXPECT_EQ(mic->transportType, audio_transport::virtualDevice);  // a pipe source has no bus
    EXPECT_EQ(list.find("null.monitor"), nullptr);

    CaptureRecorder recorder;
    auto stream = (*devices)->openCapture("mic", {c.channel}, recorder.callbacks());
    ASSERT_TRUE(stream) << stream.error().description();
    EXPECT_EQ((*stream)->format(), (AudioFormat{static_cast<double>(c.rate), c.channel ? 1 : c.channels}));
    ASSERT_TRUE((*stream)->start());
    // A second stream of the same source beside it, every channel its own buffer, as a level tap
    // takes it while the engine's stream runs.
    CaptureRecorder tapRecorder;
    auto tap = (*devices)->openCapture("mic", {}, tapRecorder.callbacks());
    ASSERT_TRUE(tap && (*tap)->start());

    const std::size_t frames = static_cast<std::size_t>(c.rate) / 5;
    std::vector<float> signal;
    for (std::size_t i = 0; i < frames; ++i) {
      for (int ch = 0; ch < c.channels; ++ch) signal.push_back(signalValue(i, ch));
    }
    {
      FifoWriter writer(server.fifo("mic"), signal);
      ASSERT_TRUE(recorder.waitFor([&](const CaptureRecorder::Received& r) {
        return r.frames() > 0 && std::count_if(r.channels[0].begin(), r.channels[0].end(), [](float x) { return x != 0; }) >=
                                     static_cast<std::ptrdiff_t>(frames);
      })) << "captured " << recorder.received().frames() << " frames";
      ASSERT_TRUE(tapRecorder.waitFor([&](const CaptureRecorder::Received& r) {
        return r.frames() > 0 && std::count_if(r.channels[0].begin(), r.channels[0].end(), [](float x) { return x != 0; }) >=
                                     static_cast<std::ptrdiff_t>(frames);
      }));
    }
    (*stream)->stop();
    (*tap)->stop();
    const auto tapped = tapRecorder.received();
    ASSERT_EQ(tapped.channels.size(), static_cast<std::size_t>(c.channels));
    const auto tapStart = static_cast<std::size_t>(
        std::find_if(tapped.channels[0].begin(), tapped.channels[0].end(), [](float x) { return x != 0; }) - tapped.channels[0].begin());
    for (int ch = 0; ch < c.channels; ++ch) {
      ASSERT_GE(tapped.channels[ch].size(), tapStart + frames);
      for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(tapped.channels[ch][tapStart + i], signalValue(i, ch)) << "tap frame " << i;
    }
    const auto received = recorder.received();
    const auto& first = received.channels[0];
    const auto start = static_cast<std::size_t>(std::find_if(first.begin(), first.end(), [](float x) { return x != 0; }) - first.begin());
    const int delivered = c.channel ? 1 : c.channels;
    for (int out = 0; out < delivered; ++out) {
      const int sourceChannel = c.channel ? *c.channel - 1 : out;
      const auto& got = received.channels[static_cast<std::size_t>(out)];
      ASSERT_GE(got.size(), start + frames);
      for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(got[start + i], signalValue(i, sourceChannel)) << "frame " << i;
    }
  }
}

TEST(PulseAudioDevicesTest, OneChangeNoticePerModuleAndTheListMatchesPactl) {
  PulseTestServer server({{"mic", 48000, 1}});
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto devices = makeAudioDevices(AudioBackendChoice{}, Clock::monotonic(), server.server());
  ASSERT_TRUE(devices && devices->pulse) << (devices->pulseError ? devices->pulseError->description() : "");
  auto& catalog = *devices->catalog;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<AudioDeviceList> notices;
  catalog.observe([&](const AudioDeviceList& list) {
    std::lock_guard lock(mutex);
    notices.push_back(list);
    changed.notify_all();
  });
  auto waitForNotices = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return notices.size() >= count; });
  };
  auto pulseUIDs = [&] {
    std::set<std::string> uids;
    for (const auto& device : catalog.snapshot().devices) {
      if (device.uid != "tamsel-tone") uids.insert(device.uid);
    }
    return uids;
  };
  EXPECT_EQ(pulseUIDs(), pactlSources(server));
  EXPECT_EQ(catalog.snapshot().defaultUID, "mic");
  ASSERT_NE(catalog.device("tamsel-tone"), std::nullopt);

  std::string module;
  ASSERT_EQ(server.pactl("load-module module-pipe-source source_name=extra file=" +
                             server.fifo("extra").string() + " format=float32le rate=44100 channels=2",
                         &module),
            0);
  ASSERT_TRUE(waitForNotices(1));
  EXPECT_EQ(pulseUIDs(), pactlSources(server));
  ASSERT_NE(catalog.device("extra"), std::nullopt);
  EXPECT_EQ(catalog.device("extra")->inputChannels, 2);

  ASSERT_EQ(server.pactl("unload-module " + module), 0);
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(catalog.device("extra"), std::nullopt);
  EXPECT_EQ(pulseUIDs(), pactlSources(server));

  // A change that leaves the listing as it was (a volume) gives no notice: the next module's
  // notice is the third.
  ASSERT_EQ(server.pactl("set-source-volume mic 50%"), 0);
  ASSERT_EQ(server.pactl("load-module module-pipe-source source_name=third file=" + server.fifo("third").string()), 0);
  ASSERT_TRUE(waitForNotices(3));
  std::lock_guard lock(mutex);
  EXPECT_EQ(notices.size(), 3u);
  EXPECT_NE(notices.back().find("third"), nullptr);
}

TEST(PulseAudioDevicesTest, NoServerFailsAtOnceNamingTheStepAndLeavesTheGeneratedDevice) {
  testing::TempFolder folder("no-pulse");
  const PulseServer nowhere{"unix:" + (folder.path() / "native").string()};
  const auto started = std::chrono::steady_clock::now();
  auto connection = PulseConnection::connect(nowhere, Clock::monotonic());
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().description(), "audio: connect to PulseAudio at " + nowhere.address + ": Connection refused");
  auto devices = makeAudioDevices(AudioBackendChoice{}, Clock::monotonic(), nowhere);
  ASSERT_TRUE(devices);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));  // both within the 2 s bound
  ASSERT_TRUE(devices->pulseError);
  EXPECT_EQ(devices->pulseError->description(), connection.error().description());
  const auto list = devices->catalog->snapshot();
  ASSERT_EQ(list.devices.size(), 1u);
  EXPECT_EQ(list.devices[0].uid, "tamsel-tone");
  EXPECT_EQ(list.defaultUID, std::nullopt);
}

// A server that takes the connection and never answers: the deadline on the clock ends the wait.
TEST(PulseAudioDevicesTest, ASilentServerTimesOutOnTheClock) {
  testing::TempFolder folder("mute-pulse");
  const auto path = folder.path() / "native";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ManualClock clock;
  std::optional<std::expected<std::shared_ptr<PulseConnection>, AudioError>> result;
  std::thread connecting([&] { result = PulseConnection::connect({"unix:" + path.string()}, clock, std::chrono::seconds(2)); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (clock.pendingWakes() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  clock.advance(std::chrono::seconds(2));
  connecting.join();
  ::close(listener);
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().description(), "audio: connect to PulseAudio at unix:" + path.string() + ": no answer within 2000 ms");
}

TEST(PulseAudioDevicesTest, AServerThatStopsEndsCaptureOnceAndEmptiesTheList) {
  PulseTestServer server({{"mic", 48000, 1}});
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto devices = makeAudioDevices(AudioBackendChoice{}, Clock::monotonic(), server.server());
  ASSERT_TRUE(devices && devices->pulse);
  std::atomic<int> notices{0};
  devices->catalog->observe([&](const AudioDeviceList&) { ++notices; });
  CaptureRecorder recorder;
  auto stream = devices->catalog->openCapture(std::nullopt, {}, recorder.callbacks());
  ASSERT_TRUE(stream) << stream.error().description();
  ASSERT_TRUE((*stream)->start());

  server.stop();
  ASSERT_TRUE(recorder.waitFor([](const CaptureRecorder::Received& r) { return r.ends > 0; }));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (devices->catalog->device("mic") && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(devices->catalog->device("mic"), std::nullopt);
  EXPECT_NE(devices->catalog->device("tamsel-tone"), std::nullopt);
  (*stream)->stop();
  const auto received = recorder.received();
  EXPECT_EQ(received.ends, 1);
  ASSERT_TRUE(received.endError);
  EXPECT_EQ(received.endError->description().rfind("audio: capture from mic: ", 0), 0u) << received.endError->description();
  EXPECT_FALSE((*stream)->start());
}

}  // namespace
}  // namespace tamsel::platform
