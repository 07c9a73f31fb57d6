// The multi-channel tap and the input chooser's channel meter: per-channel levels on the
// in-memory device and on a 4-channel pipe source of a private PulseAudio server, the problem
// texts, and stale set-ups closed.
#include "app/capture/channel_meter.h"

#include <cmath>

#include <gtest/gtest.h>

#include "app/capture/tests/capture_test_support.h"
#include "app/capture/tests/pulse_inputs.h"
#include "platform/async/main_actor.h"

namespace tamsel::app::capture {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

// Interleaved 48 kHz frames with a full-scale sine on one channel (0-based) and zeros elsewhere.
std::vector<float> sineOn(int channel, int channels, std::size_t frames, std::size_t first = 0, double hertz = 1000,
                          double phase = 0) {
  std::vector<float> out(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] =
        static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(first + i) / 48000 + phase));
  return out;
}

TEST(ChannelLevels, SilenceFallsToTheFloorOnTheSeventhUpdateAndASineReadsMinus3dB) {
  ChannelLevels levels;
  const float sineRms = 1.0f / std::sqrt(2.0f);
  const std::vector<float> expectedSilent = {-91.5f, -93, -94.5f, -96, -97.5f, -99, -100, -100};
  for (std::size_t call = 0; call < expectedSilent.size(); ++call) {
    const float rms[2] = {0, sineRms};
    levels.update(rms);
    EXPECT_FLOAT_EQ(levels.held[0], expectedSilent[call]) << "call " << call + 1;
    EXPECT_NEAR(levels.held[1], -3.0103f, 1e-3f);
  }
  EXPECT_EQ(levels.buffers, 8);
  EXPECT_EQ(levels.loudest, sineRms);
  // A change of channel count starts again from -90.
  const float three[3] = {0, 0, 0};
  levels.update(three);
  EXPECT_EQ(levels.held, std::vector<float>(3, -91.5f));
  levels.reset();
  EXPECT_TRUE(levels.held.empty());
  EXPECT_EQ(levels.buffers, 0);
  EXPECT_EQ(levels.loudest, 0.0f);
}

// A catalog over memory devices and a main queue that the test drives.
struct MemoryMeter : ::testing::Test {
  void SetUp() override {
    meter = ChannelMeter::make(*fixture.inputs, main.executor(), clock, [this](std::string_view line) { log.emplace_back(line); });
  }
  void TearDown() override {
    if (meter) meter->stop();
    main.runPending();  // the cancelled poll ends on the main queue
    // The taps open and close on the pool: wait until that work has ended, not only until the
    // streams left the listing (a stream still ran its destructor then, on the devices about to go).
    EXPECT_TRUE(eventually([&] {
      main.runPending();
      return meter == nullptr || meter->settled();
    }));
    EXPECT_EQ(memory->startedStreams("quad") + memory->startedStreams("mono"), 0);
  }
  // Advances one poll interval and runs what the main queue has.
  void poll() {
    clock.advance(ChannelMeter::pollInterval);
    main.runPending();
  }

  platform::ManualClock clock;
  testing::MemoryInputs fixture{
      clock, {{testing::memoryDevice("quad", 4), testing::memoryDevice("mono", 1), testing::memoryDevice("norate", 2, 0)}, {}}};
  platform::MemoryAudioDevices* memory = fixture.memory;
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  std::vector<std::string> log;
  std::shared_ptr<ChannelMeter> meter;
};

TEST_F(MemoryMeter, MeasuresEveryChannelAndSkipsOverlongBlocks) {
  int changes = 0;
  meter->setChanged([&] { ++changes; });
  meter->start("quad", "Quad Interface");
  EXPECT_EQ(log, std::vector<std::string>{"AUDIO: measuring every input of quad for the input chooser"});
  ASSERT_TRUE(main.runUntil([&] { return meter->measuring(); }));
  for (int block = 0; block < 7; ++block) memory->push("quad", sineOn(2, 4, 480, 480 * static_cast<std::size_t>(block)));
  poll();
  ASSERT_EQ(meter->levels().size(), 4u);
  EXPECT_NEAR(meter->levels()[2], -3.01f, 0.05f);
  EXPECT_EQ(meter->levels()[0], -100.0f);
  EXPECT_EQ(meter->levels()[3], -100.0f);
  const int seen = changes;
  poll();  // nothing new: no notice
  EXPECT_EQ(changes, seen);

  // A block longer than the tap's buffers changes nothing.
  memory->push("quad", std::vector<float>(16384 * 4, 0.5f));
  poll();
  EXPECT_NEAR(meter->levels()[2], -3.01f, 0.05f);
  EXPECT_EQ(meter->levels()[0], -100.0f);
  EXPECT_FALSE(meter->problem());
}

TEST_F(MemoryMeter, ProblemTexts) {
  meter->start("gone", "USB Mic");
  EXPECT_EQ(meter->problem(), "USB Mic isn't connected.");
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(meter->measuring());

  meter->start("norate", "Broken Box");
  EXPECT_FALSE(meter->problem());  // cleared by the start
  ASSERT_TRUE(main.runUntil([&] { return meter->problem().has_value(); }));
  EXPECT_EQ(meter->problem(), "Couldn't open Broken Box: No microphone available");
  EXPECT_FALSE(meter->measuring());
}

TEST_F(MemoryMeter, AStopOrARestartDuringSetUpClosesTheStaleTap) {
  meter->start("quad", "Quad");
  meter->stop();  // before the tap has reached the main queue
  // The tap opens in the background and waits for the main queue, which this test holds.
  ASSERT_TRUE(eventually([&] { return memory->startedStreams("quad") == 1; }));
  // There it finds its generation gone and is closed off the main thread.
  ASSERT_TRUE(main.runUntil([&] { return memory->startedStreams("quad") == 0; }));
  EXPECT_FALSE(meter->measuring());
  EXPECT_TRUE(meter->levels().empty());

  meter->start("quad", "Quad");
  meter->start("mono", "Mono");  // for another device before the first tap exists
  ASSERT_TRUE(eventually([&] { return memory->startedStreams("quad") == 1 && memory->startedStreams("mono") == 1; }));
  ASSERT_TRUE(main.runUntil([&] { return meter->measuring() && memory->startedStreams("quad") == 0; }));
  EXPECT_EQ(memory->startedStreams("mono"), 1u);
  memory->push("mono", sineOn(0, 1, 480));
  poll();
  EXPECT_EQ(meter->levels().size(), 1u);
}

TEST(PulseChannelMeter, ASineOnTheThirdOfFourChannels) {
  testing::PulseInputs pulse({{"quad", 48000, 4}});
  TAMSEL_REQUIRE_PULSE_INPUTS(pulse);
  ASSERT_TRUE(pulse.listed("quad"));
  platform::MainQueue queue;
  platform::async::MainActor main(queue);
  auto meter = ChannelMeter::make(*pulse.inputs, main.executor(), platform::Clock::monotonic(), [](std::string_view) {});
  meter->start("quad", "Quad");
  ASSERT_TRUE(main.runUntil([&] { return meter->measuring(); }));
  {
    // The server cuts blocks of any length: a 12 kHz sine at phase pi/4 has every sample at
    // +-1/sqrt(2), so each block, however short, has the full-scale sine's RMS (-3.01 dB).
    testing::Feeder feeder(pulse.server.fifo("quad"), sineOn(2, 4, 4800, 0, 12000, M_PI / 4));
    // The silent channels reach the floor after seven blocks.
    ASSERT_TRUE(main.runUntil([&] {
      const auto& levels = meter->levels();
      return levels.size() == 4 && levels[2] > -3.5f && levels[0] == -100.0f && levels[1] == -100.0f && levels[3] == -100.0f;
    }, 20s)) << ::testing::PrintToString(meter->levels());
    EXPECT_NEAR(meter->levels()[2], -3.01f, 0.01f);
    meter->stop();
    main.runPending();  // the cancelled poll ends on the main queue
  }
}

}  // namespace
}  // namespace tamsel::app::capture
