// The keep-warm policy on the real engine: a WAV through the file-backed device, the generated
// tone as a second device, and a memory device that cannot be opened (no rate).
#include <future>

#include <gtest/gtest.h>

#include "app/capture/audio_engine.h"
#include "app/capture/tests/capture_test_support.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::capture {
namespace {

using Choice = AudioEngine::DeviceChoice;
using State = AudioEngine::State;
constexpr const char* file = platform::FileAudioDevice::uid;
constexpr const char* tone = platform::ToneAudioDevice::uid;

class KeepWarmPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = folder.path() / "speech.wav";
    platform::testing::runCommand("sox -n -r 16000 -c 1 -b 16 " + path.string() + " synth 3 sine 300 gain -10");
    auto device = platform::FileAudioDevice::open(path, platform::AtSourceEnd::silence, clock);
    ASSERT_TRUE(device) << device.error().description();
    auto memory = std::make_unique<platform::MemoryAudioDevices>(clock);
    platform::AudioDevice broken;
    broken.uid = "broken";
    broken.name = "Broken";
    broken.inputChannels = 1;
    broken.nominalSampleRate = 0;
    memory->setDevices({{broken}, std::nullopt});
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(*device));
    backends.push_back(std::make_unique<platform::ToneAudioDevice>(440, false, clock));
    backends.push_back(std::move(memory));
    devices = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<DeviceCatalog>(*devices, notifications);
    engine = std::make_unique<AudioEngine>(*inputs, output, [this](std::string_view line) {
      std::lock_guard lock(mutex);
      log.emplace_back(line);
    }, clock);
  }
  // One job, waited for through its `done`.
  void job(std::optional<Choice> device, std::optional<bool> warm, std::optional<int> ticket = std::nullopt) {
    std::promise<void> finished;
    engine->applyPolicy(std::move(device), warm, ticket.value_or(engine->directWarmUps()), [&] { finished.set_value(); });
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  std::vector<std::string> takeLog() {
    std::lock_guard lock(mutex);
    return std::exchange(log, {});
  }
  bool logged(const std::vector<std::string>& lines, std::string_view start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
  }
  // The device the engine warmed on last.
  std::string warmDevice(const std::vector<std::string>& lines) {
    std::string uid;
    for (const auto& line : lines)
      if (auto at = line.find(" Hz from device "); at != std::string::npos) uid = line.substr(at + 16);
    return uid;
  }

  platform::testing::TempFolder folder{"keepwarm"};
  platform::ManualClock clock;
  std::unique_ptr<platform::AudioDeviceCatalog> devices;
  platform::session::NotificationCenter notifications;
  std::unique_ptr<DeviceCatalog> inputs;
  platform::NullAudioOutput output;
  std::mutex mutex;
  std::vector<std::string> log;
  std::unique_ptr<AudioEngine> engine;
};

TEST_F(KeepWarmPolicy, TheTransitionTable) {
  struct Case {
    const char* what;
    bool warmBefore;
    std::optional<Choice> device;
    std::optional<bool> warm;
    State after;
    std::string selected;  // the device of the last warm-up, "" when none happened in the job
    bool cooled;
  };
  const Case cases[] = {
      {"cold, warmth wanted", false, std::nullopt, true, State::warm, file, false},
      {"warm, warmth not wanted", true, std::nullopt, false, State::cold, "", true},
      {"warm, warmth absent: stays warm", true, std::nullopt, std::nullopt, State::warm, "", false},
      {"cold, warmth absent: stays cold", false, std::nullopt, std::nullopt, State::cold, "", false},
      {"warm, switch with warmth absent: warm again on the new device", true, Choice{tone, {}, false}, std::nullopt,
       State::warm, tone, true},
      {"warm, switch with warmth false: cold", true, Choice{tone, {}, false}, false, State::cold, "", true},
      {"cold, switch with warmth absent: stays cold", false, Choice{tone, {}, false}, std::nullopt, State::cold, "", false},
      {"warm, the same choice not forced: untouched", true, Choice{std::nullopt, {}, false}, std::nullopt, State::warm, "",
       false},
      {"warm, the same choice forced: cooled and warmed again", true, Choice{std::nullopt, {}, true}, std::nullopt,
       State::warm, file, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    job(Choice{std::nullopt, std::nullopt, true}, c.warmBefore);  // back to the default device
    ASSERT_EQ(engine->state(), c.warmBefore ? State::warm : State::cold);
    takeLog();
    job(c.device, c.warm);
    const auto lines = takeLog();
    EXPECT_EQ(engine->state(), c.after);
    EXPECT_EQ(warmDevice(lines), c.selected) << ::testing::PrintToString(lines);
    EXPECT_EQ(logged(lines, "AUDIO: Cooling down"), c.cooled) << ::testing::PrintToString(lines);
    if (c.device && (c.device->uid || c.device->force)) {
      EXPECT_TRUE(logged(lines, "AUDIO: selected " + c.device->uid.value_or("system-default") + " input=mono in ")); }
  }
}

TEST_F(KeepWarmPolicy, AStaleTicketOrARegisteredChannelDefersTheDeviceToTheNextIdleJob) {
  job(std::nullopt, true);
  const int decided = engine->directWarmUps();
  ASSERT_TRUE(engine->warmUpForCapture());  // a session started after the caller decided
  takeLog();
  job(Choice{tone, 1, false}, false, decided);
  EXPECT_EQ(engine->state(), State::warm);
  EXPECT_TRUE(logged(takeLog(), "AUDIO: policy skipped: the microphone is in use"));
  EXPECT_EQ(engine->pendingDevice(), (Choice{tone, 1, false}));

  // While a channel is registered a current ticket is skipped too; a newer request replaces the waiting one.
  auto channel = std::make_shared<SamplePipeline>();
  const auto id = platform::Uuid::random();
  engine->startCapture(id, channel);
  job(Choice{tone, std::nullopt, false}, false);
  EXPECT_EQ(engine->state(), State::warm);
  EXPECT_EQ(engine->pendingDevice(), (Choice{tone, std::nullopt, false}));
  engine->stopCapture(id);

  // The next idle job with a current ticket applies it and keeps the warmth it had.
  takeLog();
  job(std::nullopt, std::nullopt);
  const auto lines = takeLog();
  EXPECT_FALSE(engine->pendingDevice());
  EXPECT_EQ(engine->state(), State::warm);
  EXPECT_EQ(warmDevice(lines), tone);
  EXPECT_EQ(engine->activeInputDeviceUID(), tone);
}

TEST_F(KeepWarmPolicy, AChoiceThatIsGoneKeepsTheOldDeviceAndItsWarmth) {
  job(Choice{tone, {}, false}, true);
  takeLog();
  job(Choice{"unplugged", {}, false}, std::nullopt);
  const auto lines = takeLog();
  EXPECT_TRUE(logged(lines, "AUDIO: could not select input device unplugged"));
  EXPECT_EQ(engine->state(), State::warm);
  EXPECT_EQ(warmDevice(lines), tone);
}

TEST_F(KeepWarmPolicy, AFailedReopenIsLoggedLeavesTheEngineColdAndStillRunsDone) {
  job(Choice{"broken", {}, false}, true);  // done ran: job() returned
  const auto lines = takeLog();
  EXPECT_TRUE(logged(lines, "AUDIO: could not keep the input open: noMicrophone")) << ::testing::PrintToString(lines);
  EXPECT_EQ(engine->state(), State::cold);
}

}  // namespace
}  // namespace tamsel::app::capture
