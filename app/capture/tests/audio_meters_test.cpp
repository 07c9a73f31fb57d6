// The meters of the render path and echo monitoring, on the in-memory device: the level against
// sox's RMS, the ballistics of the smoothing, the bands, the held peak, and the delayed echo on
// the recording null output.
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "app/capture/audio_engine.h"
#include "app/capture/tests/capture_test_support.h"
#include "platform/audio_file/audio_file.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::capture {
namespace {

using testing::MemoryEngine;
using testing::sine;

constexpr double rate = 48000;
constexpr std::size_t block = 480;  // 10 ms

float levelDb(const AudioEngine& engine) { return engine.currentLevel() * 60.0f - 60.0f; }

TEST(AudioMeters, AFullScaleSquareReadsOneAndSilenceFallsWithThe300msTimeConstant) {
  MemoryEngine memory(rate);
  ASSERT_TRUE(memory.engine->warmUpForCapture());
  std::vector<float> square(24000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
  memory.push(square, block);
  // 50 rising steps of 10 ms with a 10 ms constant leave e^-50 of the way.
  const float loud = memory.engine->currentLevel();
  EXPECT_NEAR(loud, 1.0f, 1e-5f);
  memory.push(std::vector<float>(static_cast<std::size_t>(0.3 * rate)), block);
  // 30 falling steps of 10 ms with a 300 ms constant: 1 - e^-1 of the way to the floor, up to float
  // rounding of 30 steps (well under 1e-4).
  const float covered = (loud - memory.engine->currentLevel()) / loud;
  EXPECT_NEAR(covered, 1.0f - std::exp(-1.0f), 1e-4f);
}

TEST(AudioMeters, TheSettledLevelOfSoxMadeTonesIsSoxsRmsLevel) {
  platform::testing::TempFolder folder("meters");
  for (const char* effects : {"sine 1000 gain -17", "sine 1000 gain -41.5", "square 600 gain -6"}) {
    SCOPED_TRACE(effects);
    const auto path = folder.path() / "tone.wav";
    platform::testing::runCommand("sox -n -r 48000 -c 1 -b 32 -e float " + path.string() + " synth 1 " + effects);
    const auto stats = platform::testing::runProgram({"/bin/sh", "-c", "sox " + path.string() + " -n stats 2>&1"});
    std::istringstream lines(stats.output);
    double soxDb = NAN;
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("RMS lev dB")) soxDb = std::stod(line.substr(line.find_last_of(' ') + 1));
    ASSERT_FALSE(std::isnan(soxDb)) << stats.output;
    auto audio = platform::AudioFile::readAll(path);
    ASSERT_TRUE(audio);
    MemoryEngine memory(rate);
    ASSERT_TRUE(memory.engine->warmUpForCapture());
    // 1 kHz and 600 Hz fill every 10 ms block with whole periods: each block's RMS is the file's.
    memory.push(audio->samples, block);
    EXPECT_NEAR(levelDb(*memory.engine), soxDb, 0.1);
  }
}

TEST(AudioMeters, EachBandRisesForItsOwnTone) {
  struct Case {
    double hertz;
    int band;  // 0 low, 1 mid, 2 high
  };
  for (const Case c : {Case{100, 0}, Case{1000, 1}, Case{6000, 2}}) {
    SCOPED_TRACE(c.hertz);
    MemoryEngine memory(rate);
    ASSERT_TRUE(memory.engine->warmUpForCapture());
    memory.push(sine(c.hertz, rate, 0, 24000, 0.3), block);
    const auto levels = memory.engine->frequencyLevels();
    const float bands[3] = {levels.low, levels.mid, levels.high};
    for (int other = 0; other < 3; ++other) {
      if (other != c.band) { EXPECT_GT(bands[c.band], bands[other] + 0.05f) << "band " << other; }
    }
  }
}

TEST(AudioMeters, AReadingTakesTheHeldPeakOnceAndAColdEngineReadsTheFloor) {
  MemoryEngine memory(rate);
  EXPECT_EQ(memory.engine->takeMeterReading(), (AudioEngine::MeterReading{0, 0, -70}));
  ASSERT_TRUE(memory.engine->warmUpForCapture());
  auto blockOf = sine(1000, rate, 0, block, 0.5);
  blockOf[100] = -0.75f;
  memory.push(blockOf, block);
  const auto first = memory.engine->takeMeterReading();
  EXPECT_EQ(first.peak, 0.75f);
  EXPECT_GT(first.level, 0.0f);
  EXPECT_EQ(memory.engine->takeMeterReading().peak, 0.0f);
  memory.push(sine(1000, rate, 0, block, 0.25), block);
  EXPECT_NEAR(memory.engine->takeMeterReading().peak, 0.25f, 1e-6f);

  memory.push(blockOf, block);
  memory.engine->coolDown();
  EXPECT_EQ(memory.engine->takeMeterReading(), (AudioEngine::MeterReading{0, 0, -70}));
  EXPECT_EQ(memory.engine->currentLevel(), 0.0f);
  EXPECT_EQ(memory.engine->frequencyLevels(), AudioFrequencyLevels{});
}

TEST(AudioEcho, PlaysTheCapturedStreamOneSecondLateInWritesOf2048) {
  // 8 ms blocks at 16 kHz: no converter, so the delay is exact, and 16 blocks fill one write
  // (a write takes all that has accumulated once it reaches 2048).
  constexpr std::size_t n = 128;
  MemoryEngine memory(16000);
  ASSERT_TRUE(memory.engine->warmUpForCapture());
  memory.engine->startEcho();
  memory.engine->startEcho();  // a second start does nothing
  std::vector<float> input(40960);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
  for (std::size_t at = 0; at < input.size(); at += n) {
    memory.push(std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(at),
                                   input.begin() + static_cast<std::ptrdiff_t>(at + n)),
                n);
    const auto captured = at + n;
    // Each block from the 16000th sample on hands over the n oldest samples of the ring.
    const std::size_t delayed = captured >= AudioEngine::echoDelaySamples ? captured - (AudioEngine::echoDelaySamples - n) : 0;
    const auto played = memory.output.played();
    ASSERT_EQ(played.size(), 1u);
    ASSERT_EQ(played[0].samples.size(), delayed / 2048 * 2048) << "after " << captured;
  }
  const auto played = memory.output.played()[0];
  EXPECT_EQ(played.name, "Echo");
  EXPECT_EQ(played.format, (platform::AudioFormat{16000, 1}));
  EXPECT_TRUE(std::equal(played.samples.begin(), played.samples.end(), input.begin()));
  EXPECT_EQ(played.writes, std::vector<std::size_t>(played.samples.size() / 2048, 2048));

  memory.engine->stopEcho();
  memory.engine->stopEcho();
  EXPECT_TRUE(memory.output.played()[0].stopped);
  EXPECT_FALSE(memory.engine->echoEnabled());
  const auto lines = memory.logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "AUDIO: Starting echo monitoring"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "AUDIO: Stopping echo monitoring"), 2);
}

}  // namespace
}  // namespace tamsel::app::capture

namespace tamsel::app::capture {
namespace {

// An output whose streams cannot be opened (no sound server).
struct RefusingOutput final : platform::AudioOutput {
  std::expected<std::unique_ptr<platform::PlaybackStream>, platform::AudioError> openStream(platform::AudioFormat,
                                                                                           const std::string&) override {
    return std::unexpected(platform::AudioError{"open a playback stream", "Connection refused"});
  }
};

TEST(AudioEcho, AnOutputThatCannotPlayIsLoggedAndLeavesEchoOff) {
  platform::ManualClock clock;
  testing::MemoryInputs devices(clock, {{testing::memoryDevice("mic", 1, 16000)}, "mic"});
  RefusingOutput output;
  std::vector<std::string> log;
  AudioEngine engine(*devices.inputs, output, [&](std::string_view line) { log.emplace_back(line); }, clock);
  ASSERT_TRUE(engine.warmUpForCapture());
  engine.startEcho();
  EXPECT_FALSE(engine.echoEnabled());
  EXPECT_EQ(log.back(), "AUDIO: Echo engine failed: audio: open a playback stream: Connection refused");
  devices.memory->push("mic", std::vector<float>(160, 0.5f));  // the render path runs on without echo
  EXPECT_GT(engine.currentLevel(), 0.0f);
}

}  // namespace
}  // namespace tamsel::app::capture
