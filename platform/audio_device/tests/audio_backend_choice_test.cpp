#include "platform/audio_device/audio_backend_choice.h"

#include <gtest/gtest.h>

#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

using Kind = AudioBackendChoice::Kind;

TEST(AudioBackendChoiceTest, ParsesEachFormAndWritesItBack) {
  struct Case {
    const char* text;
    AudioBackendChoice choice;
  };
  for (const auto& c : {Case{"pulse", {}}, Case{"silence", {Kind::tone, {}, AtSourceEnd::silence, 0}},
                        Case{"tone:440", {Kind::tone, {}, AtSourceEnd::silence, 440}},
                        Case{"tone:261.5", {Kind::tone, {}, AtSourceEnd::silence, 261.5}},
                        Case{"file:/tmp/a b.wav", {Kind::file, "/tmp/a b.wav", AtSourceEnd::silence, 0}},
                        Case{"file-once:rel.wav", {Kind::file, "rel.wav", AtSourceEnd::end, 0}}}) {
    auto parsed = AudioBackendChoice::parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.choice) << c.text;
    EXPECT_EQ(parsed->text(), c.text);
  }
  for (const char* bad : {"", "alsa", "file:", "tone:", "tone:-3", "tone:40000", "tone:4x", "Pulse"}) {
    auto parsed = AudioBackendChoice::parse(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().description(), std::string("audio: read the audio input setting \"") + bad +
                                                "\": expected pulse, file:PATH, file-once:PATH, tone:HZ or silence");
  }
}

TEST(AudioBackendChoiceTest, AFileOrAToneBecomesTheDefaultBesideTheGeneratedDevice) {
  testing::TempFolder folder("backend-choice");
  const auto path = folder.path() / "take.wav";
  testing::runCommand("sox -n -r 16000 -c 1 " + path.string() + " synth 0.1 sine 300");
  ManualClock clock;
  auto file = makeAudioDevices(*AudioBackendChoice::parse("file:" + path.string()), clock);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->catalog->snapshot().defaultUID, FileAudioDevice::uid);
  EXPECT_EQ(file->catalog->snapshot().devices.size(), 2u);
  EXPECT_FALSE(file->pulse);
  EXPECT_FALSE(file->pulseError);

  auto tone = makeAudioDevices(*AudioBackendChoice::parse("tone:440"), clock);
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->catalog->snapshot().defaultUID, ToneAudioDevice::uid);
  EXPECT_EQ(tone->catalog->device(ToneAudioDevice::uid)->name, "Tone 440 Hz");

  EXPECT_FALSE(makeAudioDevices(*AudioBackendChoice::parse("file:" + (folder.path() / "none.wav").string()), clock));
}

}  // namespace
}  // namespace tamsel::platform
