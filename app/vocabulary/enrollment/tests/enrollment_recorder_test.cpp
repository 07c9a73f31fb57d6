// The enrollment recorder over the file-backed device paced by a clock the test moves: a sox tone at
// 0.25 comes in incrementally at 16 kHz, its level is the tone's peak, and stop hands it out peaking at
// 0.97; a second stop, a restart and a start without any device behave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/vocabulary/enrollment/enrollment_recorder.h"
#include "platform/async/main_queue.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::app::enrollment {
namespace {

using namespace std::chrono_literals;

float peakOf(const std::vector<float>& samples) {
  float peak = 0;
  for (float sample : samples) peak = std::max(peak, std::fabs(sample));
  return peak;
}

struct Rig {
  explicit Rig(std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends)
      : catalog(std::move(backends)),
        recorder(EnrollmentRecorder::make({.open = EnrollmentRecorder::defaultSource(catalog),
                                           .main = queue.executor(),
                                           .log = [this](const std::string& line) { lines.push_back(line); }})) {}
  platform::MainQueue queue;
  platform::AudioDeviceCatalog catalog;
  std::vector<std::string> lines;
  std::shared_ptr<EnrollmentRecorder> recorder;
};

class EnrollmentRecorderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::runCommand("sox -n -r 48000 -c 1 -b 32 -e float " + tone.string() + " synth 1 sine 440 vol 0.25");
    auto device = platform::FileAudioDevice::open(tone, platform::AtSourceEnd::end, clock);
    ASSERT_TRUE(device) << device.error().description();
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(*device));
    rig = std::make_unique<Rig>(std::move(backends));
  }
  // Plays the whole second of the file and takes out what arrives, until the converter has handed
  // over all but its latency (the render thread delivers on its own).
  std::vector<float> playAll() {
    for (int step = 0; step < 110; ++step) clock.advance(10ms);
    std::vector<float> taken;
    (void)platform::testing::eventually(
        [&] {
          const auto fresh = rig->recorder->newSamples();
          taken.insert(taken.end(), fresh.begin(), fresh.end());
          return taken.size() >= 15500;
        },
        10s);
    std::this_thread::sleep_for(20ms);  // nothing more is due: the file has ended
    const auto rest = rig->recorder->newSamples();
    taken.insert(taken.end(), rest.begin(), rest.end());
    rig->queue.runPending();
    return taken;
  }
  platform::testing::TempFolder folder{"enrollment-recorder"};
  std::filesystem::path tone = folder.path() / "tone.wav";
  platform::ManualClock clock;
  std::unique_ptr<Rig> rig;
};

TEST_F(EnrollmentRecorderFileTest, RecordsIncrementallyAndStopsNormalisedToTheFixedPeak) {
  int changes = 0;
  rig->recorder->setChanged([&] { ++changes; });
  rig->recorder->start();
  rig->recorder->start();  // a second start starts no second capture
  ASSERT_TRUE(rig->recorder->isRecording());
  EXPECT_EQ(changes, 1);

  const auto taken = playAll();
  // One second at 48 kHz is 16000 samples at 16 kHz, less the converter's latency (well under 500).
  EXPECT_LE(taken.size(), 16000u);
  EXPECT_GE(taken.size(), 15500u);
  EXPECT_TRUE(rig->recorder->newSamples().empty());  // nothing new: nothing handed out twice
  // sox's tone peaks at 0.25; the resampler's ripple stays far inside 0.01.
  EXPECT_NEAR(peakOf(taken), 0.25f, 0.01f);
  EXPECT_NEAR(rig->recorder->level(), 0.25f, 0.01f);  // the peak of the latest block, not an average

  const auto recording = rig->recorder->stop();
  EXPECT_FALSE(rig->recorder->isRecording());
  EXPECT_EQ(rig->recorder->level(), 0.0f);
  ASSERT_EQ(recording.size(), taken.size());  // newSamples never shortened the buffer
  EXPECT_NEAR(peakOf(recording), EnrollmentRecorder::normalisedPeak, 1e-6);
  const float gain = EnrollmentRecorder::normalisedPeak / peakOf(taken);
  for (std::size_t i = 0; i < recording.size(); i += 997) EXPECT_NEAR(recording[i], taken[i] * gain, 1e-6);
  EXPECT_TRUE(rig->recorder->stop().empty());  // handed out once

  // A new recording starts empty: its first take-out is only the new audio.
  rig->recorder->start();
  ASSERT_TRUE(rig->recorder->isRecording());
  EXPECT_LE(playAll().size(), 16000u);
  rig->recorder->stop();
  EXPECT_TRUE(rig->lines.empty());
}

TEST(EnrollmentRecorderTest, AStartWithoutAnyInputFailsCleanly) {
  Rig rig({});
  rig.recorder->start();
  EXPECT_FALSE(rig.recorder->isRecording());
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_EQ(rig.lines[0], "ENROLL: engine start failed: audio: capture from the default input: no input device");
  EXPECT_TRUE(rig.recorder->stop().empty());
  EXPECT_TRUE(rig.recorder->newSamples().empty());
}

TEST(EnrollmentRecorderTest, PeakNormalisationScalesToTheTargetAndLeavesSilenceAlone) {
  const auto scaled = EnrollmentRecorder::peakNormalized({0.25f, -0.5f, 0.1f}, 0.97f);
  ASSERT_EQ(scaled.size(), 3u);
  EXPECT_NEAR(scaled[0], 0.25f * 1.94f, 1e-6);
  EXPECT_NEAR(scaled[1], -0.97f, 1e-6);
  const std::vector<float> quiet{0.00005f, -0.00002f};
  EXPECT_EQ(EnrollmentRecorder::peakNormalized(quiet, 0.97f), quiet);
  EXPECT_TRUE(EnrollmentRecorder::peakNormalized({}, 0.97f).empty());
}

}  // namespace
}  // namespace tamsel::app::enrollment
