#include "app/capture/audio_engine.h"

#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "app/capture/tests/capture_test_support.h"

namespace tamsel::app::capture {
namespace {

using testing::append;
using testing::drainAll;
using testing::MemoryEngine;
using testing::sine;
using testing::sineResidualDb;

constexpr double hertz = 440;
// The first 2 ms of a pre-roll follow an abrupt start of its converter's input and ring.
constexpr std::size_t onset = 32;
// soxr's high quality keeps aliasing and ripple near -100 dB; a one-sample slip at 440 Hz leaves about
// -20 dB, a third of a sample about -30 dB.
constexpr double seamless = -60;

// A source of a continuous sine at the device's rate, pushed in 10 ms blocks.
struct SineSource {
  MemoryEngine& memory;
  double rate;
  std::int64_t next = 0;
  void run(double seconds) {
    const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
    memory.push(sine(hertz, rate, next, count), static_cast<std::size_t>(rate / 100));
    next += static_cast<std::int64_t>(count);
  }
};

class AudioEngineSeams : public ::testing::TestWithParam<double> {};

TEST_P(AudioEngineSeams, PreRollThenLiveBlocksAndASecondRegistrationFitOneSine) {
  const double rate = GetParam();
  MemoryEngine memory(rate);
  auto& engine = *memory.engine;
  ASSERT_TRUE(engine.warmUpForCapture());
  SineSource source{memory, rate};
  source.run(1.0);

  auto first = std::make_shared<SamplePipeline>();
  engine.startCapture(platform::Uuid::random(), first);
  auto preRoll = drainAll(*first);
  ASSERT_EQ(preRoll.sizes.size(), 1u);
  // 0.2 s, less what the live converter still holds back for its newest input (under 20 ms).
  EXPECT_LE(preRoll.samples.size(), 3200u);
  EXPECT_GE(preRoll.samples.size(), 2880u);
  std::vector<float> firstStream = preRoll.samples;
  source.run(0.5);
  append(firstStream, drainAll(*first).samples);

  auto second = std::make_shared<SamplePipeline>();
  engine.startCapture(platform::Uuid::random(), second);
  source.run(0.7);
  append(firstStream, drainAll(*first).samples);
  const auto secondStream = drainAll(*second).samples;

  EXPECT_LT(sineResidualDb(firstStream, hertz, onset), seamless) << "the first channel's stream jumps";
  EXPECT_LT(sineResidualDb(secondStream, hertz, onset), seamless) << "the second channel's pre-roll does not join";
  // Both see the same live stream: the second one ends exactly where the first does.
  ASSERT_GT(secondStream.size(), 3000u);
  EXPECT_TRUE(std::equal(secondStream.end() - 100, secondStream.end(), firstStream.end() - 100));
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioEngineSeams, ::testing::Values(48000.0, 44100.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

TEST(AudioEngineTest, AHandOffCarriesDrainsAndGoesLiveWithoutASeam) {
  MemoryEngine memory(48000);
  auto& engine = *memory.engine;
  ASSERT_TRUE(engine.warmUpForCapture());
  SineSource source{memory, 48000};
  source.run(0.5);
  const auto predecessor = platform::Uuid::random();
  auto channel = std::make_shared<SamplePipeline>();
  engine.startCapture(predecessor, channel);
  source.run(0.5);

  // The finishing session read everything so far and used all but its last two arrays.
  auto read = channel->drain();
  ASSERT_GT(read.size(), 3u);
  std::vector<float> consumed;
  std::size_t offered = 0;
  for (const auto& array : read) offered += array.size();
  for (std::size_t i = 0; i + 2 < read.size(); ++i) consumed.insert(consumed.end(), read[i].samples().begin(), read[i].samples().end());
  const std::vector<SampleArray> carry(read.end() - 2, read.end());
  source.run(0.3);  // late: delivered to the finishing session, not read

  CaptureHandoff handoff(predecessor);
  ASSERT_TRUE(handoff.claim());
  const auto result = engine.handOffCapture(predecessor, *channel, carry, handoff);
  source.run(0.5);

  const auto carried = static_cast<std::int64_t>(carry[0].size() + carry[1].size());
  EXPECT_EQ(result.carriedSamples, carried);
  EXPECT_EQ(result.lateSamples, 4800);
  EXPECT_EQ(result.deliveredToPredecessor, static_cast<std::int64_t>(offered) + 4800);
  EXPECT_TRUE(result.nextRegistered);
  ASSERT_TRUE(handoff.recorded());
  EXPECT_EQ(handoff.recorded()->samples, carried + 4800);
  EXPECT_TRUE(channel->finished());
  // Lost at the seam: offered, minus consumed, minus moved.
  EXPECT_EQ(result.deliveredToPredecessor - static_cast<std::int64_t>(consumed.size()) - (result.lateSamples + carried), 0);

  auto whole = consumed;
  append(whole, drainAll(*handoff.pipeline).samples);
  EXPECT_EQ(whole.size(), static_cast<std::size_t>(result.deliveredToPredecessor) + 8000);
  EXPECT_LT(sineResidualDb(whole, hertz, onset), seamless);
}

}  // namespace
}  // namespace tamsel::app::capture
