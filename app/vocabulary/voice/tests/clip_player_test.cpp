// The take player over the null output, a manual clock and a private main queue: progress of the
// file playing, a range, one file replacing another, and a file that cannot be read.
#include <gtest/gtest.h>

#include "app/vocabulary/voice/clip_player.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "platform/async/main_actor.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

using namespace std::chrono_literals;

class ClipPlayerTest : public ::testing::Test {
 protected:
  ClipPlayerTest() {
    for (const auto& file : {a, b}) EXPECT_TRUE(VocabularyVoice::writeWAV(std::vector<float>(16000, 0.1f), file));  // 1 s
  }
  // Lets the clock run on in ticks, the main queue running what came due.
  void pass(std::chrono::milliseconds time) {
    for (auto left = time; left > 0ms; left -= 4ms) {
      clock.advance(4ms);
      queue.runPending();
    }
  }

  platform::testing::TempFolder folder{"clip-player"};
  std::filesystem::path a = folder.path() / "a.wav", b = folder.path() / "b.wav";
  platform::ManualClock clock;
  platform::MainQueue queue;
  platform::NullAudioOutput output;
  std::shared_ptr<ClipPlayer> player = ClipPlayer::make({.output = output, .clock = clock, .main = queue.executor()});
};

TEST_F(ClipPlayerTest, ProgressOfThePlayingFileUntilItEnds) {
  EXPECT_FALSE(player->progress(a));  // nothing plays
  player->play(a);
  queue.runPending();
  EXPECT_EQ(player->progress(a), 0.0);
  EXPECT_FALSE(player->progress(b));
  EXPECT_FALSE(player->progress(std::nullopt));
  pass(400ms);
  EXPECT_NEAR(*player->progress(a), 0.4, 0.02);
  pass(700ms);
  EXPECT_FALSE(player->url());
  EXPECT_EQ(player->progress(), 0.0);
  ASSERT_EQ(output.played().size(), 1u);
  EXPECT_EQ(output.played()[0].samples.size(), 16000u);
}

TEST_F(ClipPlayerTest, ARangePlaysItsPartAndStopsAtItsEnd) {
  player->play(a, ClipPlayer::Range{0.2, 0.5});
  queue.runPending();
  EXPECT_NEAR(*player->progress(a), 0.2, 1e-9);  // measured against the whole file
  pass(200ms);
  EXPECT_NEAR(*player->progress(a), 0.4, 0.02);
  pass(120ms);
  EXPECT_FALSE(player->url());
  EXPECT_EQ(output.played()[0].samples.size(), 12800u);  // from 0.2 s on

  player->play(a, ClipPlayer::Range{-1, 0.5});  // a negative start plays from 0
  queue.runPending();
  EXPECT_EQ(player->progress(a), 0.0);
}

TEST_F(ClipPlayerTest, AnotherFileReplacesAndAnUnreadableOneStopsWhatPlayed) {
  player->play(a);
  pass(100ms);
  player->play(b);
  pass(100ms);
  EXPECT_EQ(player->url(), b);
  EXPECT_FALSE(player->progress(a));  // A's waveform loses its playhead
  EXPECT_NEAR(*player->progress(b), 0.1, 0.02);
  EXPECT_TRUE(output.played()[0].stopped);

  player->play(folder.path() / "missing.wav");
  queue.runPending();
  EXPECT_FALSE(player->url());
  EXPECT_EQ(player->progress(), 0.0);
  EXPECT_TRUE(output.played()[1].stopped);

  player->play(a);
  pass(50ms);
  player->stop();
  EXPECT_FALSE(player->url());
}

}  // namespace
}  // namespace tamsel::app::vocabulary
