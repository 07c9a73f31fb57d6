// The silent-input check: which devices it opens, when it judges one silent, its 20 s interval
// (memory devices on a manual clock), and a zero-fed pipe source of a private PulseAudio server.
#include "app/capture/silent_inputs.h"

#include <gtest/gtest.h>

#include "app/capture/tests/capture_test_support.h"
#include "app/capture/tests/pulse_inputs.h"
#include "platform/async/main_actor.h"

namespace tamsel::app::capture {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

struct FakeState final : InputDeviceState {
  std::vector<PriorityListDevice> devices;
  std::optional<std::string> active;
  std::vector<PriorityListDevice> priorityListDevices() const override { return devices; }
  std::optional<std::string> activeInputDeviceUID() const override { return active; }
};

PriorityListDevice listed(std::string uid, AudioTransport transport = AudioTransport::usb, bool online = true,
                          std::optional<std::string> model = std::nullopt) {
  return {{uid, uid, false, false, transport, std::move(model), std::nullopt}, online};
}

platform::AudioDeviceList stereoDevices() {
  platform::AudioDeviceList list;
  for (const char* uid : {"quiet", "loud", "active", "headset", "camera", "phone", "offline"})
    list.devices.push_back(testing::memoryDevice(uid, 2));
  return list;
}

struct SilentCheck : ::testing::Test {
  void SetUp() override {
    record = SilentInputs::make(*fixture.inputs, main.executor(), clock, [this](std::string_view line) { log.emplace_back(line); });
    state.active = "active";
  }
  // Waits until the check listens on `uid` (its tap open, its sleep pending), alone.
  void listening(const std::string& uid) {
    ASSERT_TRUE(eventually([&] { return clock.pendingWakes() == 1 && memory->startedStreams(uid) == 1; })) << uid;
    for (const auto& device : fixture.devices->snapshot().devices)
      if (device.uid != uid) {
        EXPECT_EQ(memory->startedStreams(device.uid), 0u) << device.uid << " opened beside " << uid;
      }
  }
  void pushBlocks(const std::string& uid, int count, float value) {
    for (int i = 0; i < count; ++i) memory->push(uid, std::vector<float>(2 * 480, value));
  }
  void finish() {
    ASSERT_TRUE(main.runUntil([&] { return !record->checking(); }, 20s));
  }

  platform::ManualClock clock;
  testing::MemoryInputs fixture{clock, stereoDevices()};
  platform::MemoryAudioDevices* memory = fixture.memory;
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  std::vector<std::string> log;
  FakeState state;
  std::shared_ptr<SilentInputs> record;
};

TEST_F(SilentCheck, OpensOnlyEligibleDevicesOneAtATimeAndJudgesByBlocksAndZeros) {
  state.devices = {listed("active"),
                   listed("quiet"),
                   listed("headset", AudioTransport::bluetooth),
                   listed("camera", AudioTransport::continuityCamera),
                   listed("phone", AudioTransport::usb, true, "Apple iPhone 15"),
                   listed("offline", AudioTransport::usb, false),
                   listed("vanished"),  // on the list but not in the catalog: counted, not opened
                   listed("loud")};
  record->check(state);
  EXPECT_TRUE(record->checking());
  listening("quiet");
  pushBlocks("quiet", 6, 0.0f);
  clock.advance(SilentInputs::listenTime);
  listening("loud");
  pushBlocks("loud", 5, 0.0f);
  pushBlocks("loud", 1, 1e-7f);  // any non-zero sample, however quiet
  clock.advance(SilentInputs::listenTime);
  finish();
  EXPECT_EQ(record->silent(), std::set<std::string>{"quiet"});
  EXPECT_EQ(log.back(), "AUDIO: silence check: 1 of 3 inputs silent");
  EXPECT_FALSE(record->showSilent());

  // 21 s after the first start a new check runs, and its result replaces the old one as a whole:
  // five blocks are too few to judge.
  clock.advance(21s);
  state.devices = {listed("quiet")};
  record->check(state);
  listening("quiet");
  pushBlocks("quiet", 5, 0.0f);
  clock.advance(SilentInputs::listenTime);
  finish();
  EXPECT_TRUE(record->silent().empty());
  EXPECT_EQ(log.back(), "AUDIO: silence check: 0 of 1 inputs silent");
}

TEST_F(SilentCheck, StartsAtMostOncePer20SecondsAndNeverWhileOneRuns) {
  record->check(state);  // nothing eligible
  EXPECT_TRUE(record->checking());
  record->check(state);  // while checking: ignored
  finish();
  EXPECT_TRUE(record->silent().empty());
  EXPECT_EQ(log, std::vector<std::string>{"AUDIO: silence check: 0 of 0 inputs silent"});
  clock.advance(20s);
  record->check(state);  // exactly 20 s after the start: ignored
  EXPECT_FALSE(record->checking());
  clock.advance(1s);
  record->check(state);
  EXPECT_TRUE(record->checking());
  finish();
  EXPECT_EQ(log.size(), 2u);
}

TEST(PulseSilentCheck, AZeroFedSourceIsSilentAndASpeakingOneIsNot) {
  testing::PulseInputs pulse({{"zeros", 48000, 1}, {"speech", 48000, 2}, {"inuse", 48000, 1}});
  TAMSEL_REQUIRE_PULSE_INPUTS(pulse);
  for (const char* uid : {"zeros", "speech", "inuse"}) ASSERT_TRUE(pulse.listed(uid));
  platform::MainQueue queue;
  platform::async::MainActor main(queue);
  std::vector<std::string> log;
  auto record = SilentInputs::make(*pulse.inputs, main.executor(), platform::Clock::monotonic(),
                                   [&](std::string_view line) { log.emplace_back(line); });
  FakeState state;
  state.devices = {listed("inuse"), listed("zeros"), listed("speech")};
  state.active = "inuse";  // fed zeros too, yet never measured
  std::vector<float> speech(2 * 4800);
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<float>((i * 31) % 17) / 100.0f - 0.08f;
  testing::Feeder zeros(pulse.server.fifo("zeros"), std::vector<float>(4800));
  testing::Feeder talking(pulse.server.fifo("speech"), speech);
  testing::Feeder inUse(pulse.server.fifo("inuse"), std::vector<float>(4800));
  record->check(state);
  ASSERT_TRUE(main.runUntil([&] { return !record->checking(); }, 30s));
  EXPECT_EQ(record->silent(), std::set<std::string>{"zeros"});
  EXPECT_EQ(log.back(), "AUDIO: silence check: 1 of 2 inputs silent");
}

}  // namespace
}  // namespace tamsel::app::capture
