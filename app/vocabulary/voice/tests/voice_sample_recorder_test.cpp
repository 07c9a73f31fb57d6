// The voice sample recorder on dictation's capture engine without a microphone: a memory device
// pushed on the test's thread for the meters, the modes and the watchdog on the manual clock, and
// the file-backed device for a sox tone (the level against sox's own RMS) and an espeak-ng word
// (end of speech).
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "app/capture/tests/capture_test_support.h"
#include "app/vocabulary/voice/voice_sample_recorder.h"
#include "platform/async/main_queue.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/audio_file/audio_file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::vocabulary {
namespace {

using namespace std::chrono_literals;
using capture::testing::eventually;

struct Rig {
  explicit Rig(capture::AudioEngine* engine, platform::Clock& clock)
      : recorder(VoiceSampleRecorder::make({.engine = [this] { return engineHandle; },
                                           .clock = clock,
                                           .main = queue.executor(),
                                           .log = [this](const std::string& line) { lines.push_back(line); }})) {
    if (engine) engineHandle = std::shared_ptr<capture::AudioEngine>(engine, [](capture::AudioEngine*) {});
  }
  std::shared_ptr<capture::AudioEngine> engineHandle;
  platform::MainQueue queue;
  std::vector<std::string> lines;
  std::shared_ptr<VoiceSampleRecorder> recorder;
};

class MemoryRecorderTest : public ::testing::Test {
 protected:
  void push(const std::vector<float>& samples) {
    memory.push(samples, 160);
    rig.queue.runPending();
  }
  // The clock runs on in watchdog ticks, the main queue running what came due.
  void pass(std::chrono::milliseconds time) {
    for (auto left = time; left > 0ms; left -= 50ms) {
      memory.clock.advance(50ms);
      rig.queue.runPending();
    }
  }
  capture::testing::MemoryEngine memory{16000};
  Rig rig{memory.engine.get(), memory.clock};
};

TEST_F(MemoryRecorderTest, LevelAndPeakFollowTheChunks) {
  ASSERT_TRUE(rig.recorder->start(false));
  rig.queue.runPending();
  EXPECT_TRUE(rig.recorder->isListening());
  EXPECT_FALSE(rig.recorder->isRecording());
  EXPECT_EQ(rig.recorder->inputName(), "Memory microphone");
  EXPECT_TRUE(memory.engine->state() == capture::AudioEngine::State::warm);
  EXPECT_EQ(memory.engine->directWarmUps(), 1);
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_EQ(rig.lines[0], "VOCAB-VOICE: recording from Memory microphone on dictation's audio engine, started in 0 ms");

  struct Case {
    std::vector<float> chunk;
    double level, peak;
  };
  const std::vector<Case> cases = {
      {std::vector<float>(320, 1.0f), 1.0, 1.0},           // RMS 1: 0 dB
      {std::vector<float>(320, 0.0f), 0.0, 0.97},          // silence, the peak decays
      {std::vector<float>(320, 0.01f), 0.2, 0.97 * 0.97},  // -40 dB
      {std::vector<float>(320, 0.5f), 20 * std::log10(0.5) / 50 + 1, 0.97 * 0.97 * 0.97},
  };
  for (const auto& c : cases) {
    push(c.chunk);
    EXPECT_NEAR(rig.recorder->level(), c.level, 1e-5);
    EXPECT_NEAR(rig.recorder->peak(), c.peak, 1e-6);
  }
  EXPECT_TRUE(rig.recorder->samples().empty());  // listening keeps nothing
  EXPECT_TRUE(rig.recorder->finish().empty());
  EXPECT_EQ(rig.recorder->level(), 0);
  EXPECT_EQ(rig.recorder->peak(), 0);
}

TEST_F(MemoryRecorderTest, RecordKeepsOnlyWhatArrivesAfterIt) {
  ASSERT_TRUE(rig.recorder->start(false));
  rig.queue.runPending();
  push(std::vector<float>(800, 0.25f));
  rig.recorder->record();
  EXPECT_TRUE(rig.recorder->isRecording());
  const auto later = capture::testing::sine(440, 16000, 0, 1600);
  push(later);
  EXPECT_EQ(rig.recorder->samples(), later);
  const auto taken = rig.recorder->finish();
  EXPECT_EQ(taken, later);
  EXPECT_EQ(rig.recorder->samples(), later);  // kept until the next start
  EXPECT_EQ(memory.engine->registeredCaptureCount(), 0u);
  EXPECT_EQ(memory.engine->state(), capture::AudioEngine::State::warm);  // the engine stays warm
  push(later);
  EXPECT_EQ(rig.recorder->samples(), later);  // finished: nothing more arrives
}

TEST_F(MemoryRecorderTest, ANewStartFinishesTheOldCaptureFirst) {
  ASSERT_TRUE(rig.recorder->start(true));
  rig.queue.runPending();
  const auto first = *rig.recorder->id();
  push(std::vector<float>(160, 0.1f));
  ASSERT_TRUE(rig.recorder->start(false));
  rig.queue.runPending();
  EXPECT_NE(*rig.recorder->id(), first);
  EXPECT_EQ(memory.engine->registeredCaptureCount(), 1u);
  EXPECT_FALSE(rig.recorder->isRecording());
  EXPECT_TRUE(rig.recorder->samples().empty());
  rig.recorder->finish();
}

TEST_F(MemoryRecorderTest, IdleRecordAndFinishOnlyResetTheirValues) {
  rig.recorder->record();
  EXPECT_TRUE(rig.recorder->isRecording());
  EXPECT_FALSE(rig.recorder->isListening());
  EXPECT_TRUE(rig.recorder->finish().empty());
  EXPECT_FALSE(rig.recorder->isRecording());
  EXPECT_EQ(memory.engine->state(), capture::AudioEngine::State::cold);  // nothing was captured
  ASSERT_TRUE(rig.recorder->start(false));
  EXPECT_FALSE(rig.recorder->isRecording());  // start sets it to its argument again
  rig.recorder->finish();
}

TEST_F(MemoryRecorderTest, StallsOnceAfterASecondWithoutAudio) {
  ASSERT_TRUE(rig.recorder->start(true));
  rig.queue.runPending();
  pass(1000ms);
  EXPECT_FALSE(rig.recorder->stalled());  // more than 1 s is a stall, not 1 s itself
  pass(300ms);  // the watchdog's tick at 1.25 s
  EXPECT_TRUE(rig.recorder->stalled());
  push(std::vector<float>(160, 0.1f));
  pass(2000ms);
  EXPECT_TRUE(rig.recorder->stalled());  // later audio does not clear it
  const auto stalls = std::count_if(rig.lines.begin(), rig.lines.end(), [](const std::string& line) {
    return line == "VOCAB-VOICE: no audio from Memory microphone for 1 s, recording=true";
  });
  EXPECT_EQ(stalls, 1);
  rig.recorder->finish();
  ASSERT_TRUE(rig.recorder->start(false));
  EXPECT_FALSE(rig.recorder->stalled());  // a new start clears it
  rig.recorder->finish();
}

TEST_F(MemoryRecorderTest, AGoneRecorderLeavesNoCaptureRegistered) {
  ASSERT_TRUE(rig.recorder->start(true));
  rig.queue.runPending();
  rig.recorder.reset();
  rig.queue.runPending();
  EXPECT_EQ(memory.engine->registeredCaptureCount(), 0u);
}

TEST(VoiceSampleRecorderTest, StartFailures) {
  // No engine made yet.
  platform::ManualClock clock;
  Rig none(nullptr, clock);
  const auto failed = none.recorder->start(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::get<VoiceRecordingError>(failed.error()), VoiceRecordingError::couldNotStart());
  EXPECT_FALSE(none.recorder->isListening());

  // A cold engine without a microphone gives its own error and stays cold.
  capture::testing::MemoryEngine memory{16000, 0};
  Rig cold(memory.engine.get(), memory.clock);
  const auto refused = cold.recorder->start(false);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<capture::AudioEngineError>(refused.error()));
  EXPECT_EQ(describe(refused.error()), "No microphone available");
  EXPECT_FALSE(cold.recorder->isListening());
  EXPECT_FALSE(cold.recorder->id());
}

// The engine over the file-backed device, paced on a manual clock.
struct FileRig {
  explicit FileRig(const std::filesystem::path& file) {
    auto device = platform::FileAudioDevice::open(file, platform::AtSourceEnd::silence, clock);
    EXPECT_TRUE(device);
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(*device));
    catalog = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<capture::DeviceCatalog>(*catalog, notifications);
    EXPECT_TRUE(eventually([&] { return !inputs->inputDevices().empty(); }));
    engine = std::make_unique<capture::AudioEngine>(*inputs, output, [](std::string_view) {}, clock);
    rig = std::make_unique<Rig>(engine.get(), clock);
  }
  ~FileRig() {
    rig.reset();
    engine.reset();
  }
  // Plays `seconds` of the device in 10 ms steps and waits until the recorder has them (but for
  // the converter's latency).
  void play(double seconds) {
    const int steps = static_cast<int>(seconds * 100);
    const auto target = rig->recorder->samples().size() + static_cast<std::size_t>(steps) * 160 - 800;
    for (int step = 0; step < steps; ++step) clock.advance(10ms);
    EXPECT_TRUE(eventually([&] {
      rig->queue.runPending();
      return rig->recorder->samples().size() >= target;
    }));
  }
  platform::ManualClock clock;
  std::unique_ptr<platform::AudioDeviceCatalog> catalog;
  platform::session::NotificationCenter notifications;
  std::unique_ptr<capture::DeviceCatalog> inputs;
  platform::NullAudioOutput output;
  std::unique_ptr<capture::AudioEngine> engine;
  std::unique_ptr<Rig> rig;
};

TEST(VoiceSampleRecorderFileTest, LevelOfAToneMatchesSoxRMS) {
  platform::testing::TempFolder folder("recorder-tone");
  const auto tone = folder.path() / "tone.wav";
  platform::testing::runCommand("sox -n -r 16000 -c 1 -b 32 -e float " + tone.string() + " synth 3 sine 440 gain -12");
  const auto stats = platform::testing::runProgram({"/bin/sh", "-c", "sox " + tone.string() + " -n stats 2>&1"}).output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(stats, match, std::regex("RMS lev dB\\s+(-?[0-9.]+)"))) << stats;
  const double rmsDb = std::stod(match[1]);

  FileRig file(tone);
  ASSERT_TRUE(file.rig->recorder->start(true));
  file.rig->queue.runPending();
  EXPECT_EQ(file.rig->recorder->inputName(), file.inputs->inputDevices()[0].name);
  file.play(1.0);
  EXPECT_NEAR(file.rig->recorder->level(), (rmsDb + 50) / 50, 0.01);
  EXPECT_NEAR(file.rig->recorder->peak(), std::pow(10, -12.0 / 20), 0.01);
  file.rig->recorder->finish();
}

TEST(VoiceSampleRecorderFileTest, SpeechEndsAfterTheEndSilenceOnlyWhenOneIsSet) {
  platform::testing::TempFolder folder("recorder-word");
  const auto word = folder.path() / "word.wav";
  platform::testing::runCommand("espeak-ng -w " + word.string() + " 'vocabulary'");
  const auto spoken = platform::AudioFile::readAll(word);
  ASSERT_TRUE(spoken);

  for (const std::optional<double> endSilence : {std::optional<double>(), std::optional<double>(0.6)}) {
    FileRig file(word);  // the device plays silence after the word
    file.rig->recorder->setEndSilence(endSilence);
    ASSERT_TRUE(file.rig->recorder->start(true));
    file.rig->queue.runPending();
    file.play(spoken->duration());
    EXPECT_FALSE(file.rig->recorder->speechEnded());  // the word still sounds, or just ended
    file.play(1.0);
    EXPECT_EQ(file.rig->recorder->speechEnded(), endSilence.has_value());
    file.rig->recorder->finish();
  }
}

}  // namespace
}  // namespace tamsel::app::vocabulary
