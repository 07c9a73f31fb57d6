#include "platform/audio_device/virtual_audio_devices.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio_device/tests/capture_recorder.h"
#include "platform/audio_file/audio_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

using testing::CaptureRecorder;
using Received = CaptureRecorder::Received;

// espeak-ng speaks a sentence into a WAV (22050 Hz, mono, 16-bit): real speech, made here.
std::filesystem::path spokenFile(const testing::TempFolder& folder) {
  const auto path = folder.path() / "spoken.wav";
  testing::runCommand("espeak-ng -w " + path.string() + " 'the quick brown fox'");
  return path;
}

TEST(VirtualAudioDevicesTest, AManualClockRunGivesTheWholeFileInTenMillisecondBlocks) {
  testing::TempFolder folder("file-device");
  const auto path = spokenFile(folder);
  const auto expected = AudioFile::readAll(path);
  ASSERT_TRUE(expected);
  ManualClock clock;
  auto device = FileAudioDevice::open(path, AtSourceEnd::end, clock);
  ASSERT_TRUE(device) << device.error().description();
  const auto list = (*device)->devices();
  ASSERT_EQ(list.devices.size(), 1u);
  EXPECT_EQ(list.defaultUID, FileAudioDevice::uid);
  EXPECT_EQ(list.devices[0].nominalSampleRate, expected->format.sampleRate);
  EXPECT_EQ(list.devices[0].transportType, audio_transport::virtualDevice);

  CaptureRecorder recorder;
  auto stream = (*device)->openCapture(FileAudioDevice::uid, {}, recorder.callbacks());
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->start());
  // Nothing before the clock moves; half the file after half its duration (to the block).
  const std::size_t block = captureBlockFrames(expected->format.sampleRate);
  const auto half = std::chrono::milliseconds(static_cast<long>(expected->duration() * 500));
  clock.advance(half);
  const auto halfBlocks = static_cast<std::size_t>(std::chrono::duration<double>(half).count() * expected->format.sampleRate) / block;
  ASSERT_TRUE(recorder.waitFor([&](const Received& r) { return r.blockSizes.size() == halfBlocks; }));
  EXPECT_EQ(recorder.received().blockSizes.size(), halfBlocks);
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(recorder.waitFor([](const Received& r) { return r.ends == 1; }));
  (*stream)->stop();
  const auto received = recorder.received();
  EXPECT_EQ(received.endError, std::nullopt);
  EXPECT_EQ(received.channels[0], expected->samples);
  for (std::size_t i = 0; i + 1 < received.blockSizes.size(); ++i) ASSERT_EQ(received.blockSizes[i], block);
}

// Real time: the file takes at least its own duration, the pacing itself (one block early at most).
// How much longer it takes is the machine's (a loaded one runs late); a stream that stalls never
// ends within the wait.
TEST(VirtualAudioDevicesTest, OnTheMonotonicClockAFileTakesItsDuration) {
  testing::TempFolder folder("file-device");
  const auto path = spokenFile(folder);
  auto device = FileAudioDevice::open(path, AtSourceEnd::end, Clock::monotonic());
  ASSERT_TRUE(device);
  const double duration = AudioFile::open(path)->duration();
  CaptureRecorder recorder;
  auto stream = (*device)->openCapture(FileAudioDevice::uid, {}, recorder.callbacks());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(recorder.waitFor([](const Received& r) { return r.ends == 1; }, std::chrono::seconds(30)));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(took, duration - 0.011);
}

TEST(VirtualAudioDevicesTest, APickedChannelOfAStereoFileAndSilenceAfterIt) {
  testing::TempFolder folder("file-device");
  const auto path = folder.path() / "stereo.wav";
  testing::runCommand("sox -n -r 48000 -c 2 -b 16 " + path.string() + " synth 0.05 sine 300 sine 700");
  const auto expected = AudioFile::readAll(path);
  ManualClock clock;
  auto device = FileAudioDevice::open(path, AtSourceEnd::silence, clock);
  CaptureRecorder recorder;
  auto stream = (*device)->openCapture(FileAudioDevice::uid, {2}, recorder.callbacks());
  ASSERT_TRUE(stream);
  EXPECT_EQ((*stream)->format(), (AudioFormat{48000, 1}));
  ASSERT_TRUE((*stream)->start());
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(recorder.waitFor([](const Received& r) { return r.frames() == 4800; }));
  (*stream)->stop();
  const auto got = recorder.received().channels[0];
  for (std::size_t i = 0; i < 2400; ++i) ASSERT_EQ(got[i], expected->samples[2 * i + 1]) << i;
  for (std::size_t i = 2400; i < 4800; ++i) ASSERT_EQ(got[i], 0.0f) << i;
  EXPECT_EQ(recorder.received().ends, 0);
}

TEST(VirtualAudioDevicesTest, TheToneDeviceGivesItsSineAndStopsWhenTold) {
  ManualClock clock;
  ToneAudioDevice tone(1000, true, clock);
  EXPECT_EQ(tone.devices().devices[0].name, "Tone 1000 Hz");
  CaptureRecorder recorder;
  auto stream = tone.openCapture(ToneAudioDevice::uid, {}, recorder.callbacks());
  ASSERT_TRUE(stream && (*stream)->start());
  clock.advance(std::chrono::milliseconds(30));
  ASSERT_TRUE(recorder.waitFor([](const Received& r) { return r.frames() == 1440; }));
  (*stream)->stop();
  clock.advance(std::chrono::milliseconds(30));
  const auto got = recorder.received().channels[0];
  ASSERT_EQ(got.size(), 1440u);  // nothing after stop
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], 0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000), 1e-6) << i;
  }
  EXPECT_FALSE(tone.openCapture("elsewhere", {}, {}));
}

TEST(VirtualAudioDevicesTest, AFileThatIsNoAudioIsRefusedWithItsPath) {
  testing::TempFolder folder("file-device");
  auto device = FileAudioDevice::open(folder.path() / "missing.wav", AtSourceEnd::end, Clock::monotonic());
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().description().rfind("audio: open the file input " + (folder.path() / "missing.wav").string(), 0), 0u);
}

}  // namespace
}  // namespace tamsel::platform
