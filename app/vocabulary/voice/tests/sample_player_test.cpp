// The sample player on the test output and a clock the test moves: how long it plays, a second
// play replacing the first, stop, and an empty list.
#include <gtest/gtest.h>

#include "app/vocabulary/voice/sample_player.h"
#include "platform/async/main_queue.h"
#include "platform/audio_output/null_audio_output.h"

namespace tamsel::app::vocabulary {
namespace {

using namespace std::chrono_literals;

class SamplePlayerTest : public ::testing::Test {
 protected:
  void pass(platform::Clock::Duration time) {
    clock.advance(time);
    queue.runPending();
  }
  platform::ManualClock clock;
  platform::MainQueue queue;
  platform::NullAudioOutput output;
  SamplePlayer player{{.output = output, .clock = clock, .main = queue.executor()}};
  std::vector<float> half = std::vector<float>(8000, 0.25f);  // 0.5 s at 16 kHz
};

TEST_F(SamplePlayerTest, PlaysForTheDurationAndATenthMore) {
  int changes = 0;
  player.addListener([&] { ++changes; });
  player.play(half, 16000);
  queue.runPending();
  EXPECT_TRUE(player.isPlaying());
  ASSERT_EQ(output.played().size(), 1u);
  EXPECT_EQ(output.played()[0].format, (platform::AudioFormat{16000, 1}));
  EXPECT_EQ(output.played()[0].samples, half);
  pass(599ms);
  EXPECT_TRUE(player.isPlaying());
  pass(1ms);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(changes, 2);
}

TEST_F(SamplePlayerTest, ASecondPlayReplacesTheFirstAndRunsItsOwnTime) {
  player.play(half, 16000);
  queue.runPending();
  pass(400ms);
  player.play(half, 16000);
  queue.runPending();
  EXPECT_TRUE(output.played()[0].stopped);  // the first sound stops at once
  pass(300ms);                              // past the first playback's end
  EXPECT_TRUE(player.isPlaying());
  EXPECT_FALSE(output.played()[1].stopped);
  pass(300ms);
  EXPECT_FALSE(player.isPlaying());  // and the idle player holds no stream
  EXPECT_TRUE(output.played()[1].stopped);
}

TEST_F(SamplePlayerTest, StopAndAnEmptyListEndThePlaybackAtOnce) {
  player.play(half, 16000);
  queue.runPending();
  player.stop();
  EXPECT_FALSE(player.isPlaying());
  int changes = 0;
  player.addListener([&] { ++changes; });
  pass(1s);  // the first playback's time passing changes nothing
  EXPECT_EQ(changes, 0);

  player.play(half, 16000);
  queue.runPending();
  player.play({}, 16000);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(output.played().size(), 2u);
  EXPECT_TRUE(output.played()[1].stopped);
  player.stop();  // harmless when idle
}

}  // namespace
}  // namespace tamsel::app::vocabulary
