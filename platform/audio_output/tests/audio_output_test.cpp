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
