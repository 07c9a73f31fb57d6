#include "platform/audio_output/audio_output.h"

#include <gtest/gtest.h>

#include "platform/audio_output/null_audio_output.h"
#include "platform/audio_output/output_volume.h"

namespace tamsel::platform {
namespace {

TEST(NullAudioOutputTest, RecordsWhatEachStreamWasGivenAndAnswersDrains) {
  NullAudioOutput output;
  std::vector<bool> heard;
  auto cue = play(output, AudioData{{44100, 2}, {0.1f, 0.2f, 0.3f, 0.4f}}, "Sound cue", [&](bool h) { heard.push_back(h); });
  ASSERT_TRUE(cue);
  auto echo = output.openStream({16000, 1}, "Echo");
  ASSERT_TRUE(echo);
  ASSERT_TRUE((*echo)->write(std::vector<float>(2048, 0.5f)));
  (*echo)->stop();
  ASSERT_TRUE((*echo)->write(std::vector<float>(2048, 0.5f)));  // after stop: dropped
  (*echo)->drain([&](bool h) { heard.push_back(h); });
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  const auto played = output.played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].name, "Sound cue");
  EXPECT_EQ(played[0].format, (AudioFormat{44100, 2}));
  EXPECT_EQ(played[0].samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(played[1].samples.size(), 2048u);
  EXPECT_TRUE(played[1].stopped);
}

TEST(NullAudioOutputTest, AMediaStreamPlaysWhatWasWrittenOnTheClockWhileNotPaused) {
  ManualClock clock;
  NullAudioOutput output(clock);
  EXPECT_FALSE(output.openMediaStream({48000, 6}, "Film", {"front-left", "front-right"}));  // 2 names, 6 channels
  auto stream = output.openMediaStream({48000, 2}, "Film", {"front-left", "front-right"});
  ASSERT_TRUE(stream);
  auto& film = **stream;
  ASSERT_TRUE(film.write(std::vector<float>(2 * 24000, 0.25f)));  // 0.5 s
  clock.advance(Clock::durationOf(1));
  EXPECT_EQ(film.playedFrames(), 0);  // starts paused
  film.setPaused(false);
  clock.advance(Clock::durationOf(0.25));
  EXPECT_EQ(film.playedFrames(), 12000);
  clock.advance(Clock::durationOf(1));
  EXPECT_EQ(film.playedFrames(), 24000);  // never past what was written
  ASSERT_TRUE(film.write(std::vector<float>(2 * 48000, 0.25f)));
  clock.advance(Clock::durationOf(0.5));
  EXPECT_EQ(film.playedFrames(), 48000);  // a dry stream goes on from where it stopped
  film.setPaused(true);
  clock.advance(Clock::durationOf(0.5));
  EXPECT_EQ(film.playedFrames(), 48000);
  film.flush();  // the 0.5 s not yet played are dropped
  film.setPaused(false);
  clock.advance(Clock::durationOf(1));
  EXPECT_EQ(film.playedFrames(), 48000);
  film.setVolume(0.5f);
  film.setMuted(true);
  const auto played = output.played();
  EXPECT_EQ(played[0].channelMap, (std::vector<std::string>{"front-left", "front-right"}));
  EXPECT_EQ(played[0].volume, 0.5f);
  EXPECT_TRUE(played[0].muted);
  EXPECT_EQ(played[0].flushes, 1);

  int changes = 0;
  auto watch = output.onDefaultOutputChanged([&] { ++changes; });
  output.changeDefaultOutput();
  watch.reset();
  output.changeDefaultOutput();
  EXPECT_EQ(changes, 1);
}

TEST(MemoryOutputVolumeTest, ClampsAndFailsWhenTold) {
  MemoryOutputVolume volume(0.8f);
  ASSERT_TRUE(volume.setVolume(1.4f));
  ASSERT_TRUE(volume.setVolume(-0.2f));
  EXPECT_EQ(volume.sets(), (std::vector<float>{1.0f, 0.0f}));
  volume.failure = AudioError{"read the output volume", "Connection terminated"};
  EXPECT_EQ(volume.volume().error().description(), "audio: read the output volume: Connection terminated");
}

}  // namespace
}  // namespace tamsel::platform
