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
using testing::seamlessResidualDb;
using testing::sineResidualDb;
using testing::toneHertz;

// The first 2 ms of a pre-roll follow an abrupt start of its converter's input and ring.
constexpr std::size_t onset = 32;

// A source of a continuous sine at the device's rate, pushed in 10 ms blocks.
struct SineSource {
  MemoryEngine& memory;
  double rate;
  std::int64_t next = 0;
  void run(double seconds) {
    const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
    memory.push(sine(toneHertz, rate, next, count), static_cast<std::size_t>(rate / 100));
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

  EXPECT_LT(sineResidualDb(firstStream, toneHertz, onset), seamlessResidualDb) << "the first channel's stream jumps";
  EXPECT_LT(sineResidualDb(secondStream, toneHertz, onset), seamlessResidualDb) << "the second channel's pre-roll does not join";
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
  EXPECT_LT(sineResidualDb(whole, toneHertz, onset), seamlessResidualDb);
}

TEST(AudioEngineTest, AHandOffAfterAPauseInCaptureGoesLiveWithoutOldAudio) {
  MemoryEngine memory(48000);
  auto& engine = *memory.engine;
  ASSERT_TRUE(engine.warmUpForCapture());
  SineSource source{memory, 48000};
  const auto earlier = platform::Uuid::random();
  engine.startCapture(earlier, std::make_shared<SamplePipeline>());
  source.run(0.3);
  engine.stopCapture(earlier);  // the live converter is no longer fed
  source.run(0.505);            // not a whole number of 440 Hz periods
  // The coordinator's predecessor was never registered: the continuation gets live blocks only,
  // which must not begin with what the converter held back 0.5 s ago.
  const auto predecessor = platform::Uuid::random();
  SamplePipeline drained;
  CaptureHandoff handoff(predecessor);
  ASSERT_TRUE(handoff.claim());
  EXPECT_TRUE(engine.handOffCapture(predecessor, drained, {}, handoff).nextRegistered);
  source.run(0.5);
  const auto live = drainAll(*handoff.pipeline).samples;
  EXPECT_EQ(live.size(), 8000u);
  EXPECT_LT(sineResidualDb(live, toneHertz, 0), seamlessResidualDb);
}

TEST(AudioEngineTest, At16kHzChannelsGetTheRenderedSamplesUnchanged) {
  MemoryEngine memory(16000);
  auto& engine = *memory.engine;
  ASSERT_TRUE(engine.warmUpForCapture());
  std::vector<float> pushed(16000);
  std::iota(pushed.begin(), pushed.end(), 1.0f);
  memory.push(std::vector<float>(pushed.begin(), pushed.begin() + 8000), 160);
  auto channel = std::make_shared<SamplePipeline>();
  engine.startCapture(platform::Uuid::random(), channel);
  memory.push(std::vector<float>(pushed.begin() + 8000, pushed.end()), 160);
  const auto got = drainAll(*channel);
  EXPECT_EQ(got.sizes.front(), 3200u);  // the whole ring: 0.2 s
  EXPECT_EQ(got.samples, std::vector<float>(pushed.begin() + 8000 - 3200, pushed.end()));
  // A block larger than the render buffer grows it and arrives whole.
  memory.push(pushed, pushed.size());
  EXPECT_EQ(drainAll(*channel).samples, pushed);
}

TEST(AudioEngineTest, RegistrationEdgeCases) {
  MemoryEngine memory(48000);
  auto& engine = *memory.engine;
  // Registered while cold: nothing now, live blocks once warm.
  auto early = std::make_shared<SamplePipeline>();
  const auto earlyID = platform::Uuid::random();
  engine.startCapture(earlyID, early);
  EXPECT_TRUE(drainAll(*early).sizes.empty());
  ASSERT_TRUE(engine.warmUpForCapture());
  // Right after the warm-up the ring is empty: nothing is sent, the delivered count starts at 0.
  auto fresh = std::make_shared<SamplePipeline>();
  const auto freshID = platform::Uuid::random();
  engine.startCapture(freshID, fresh);
  EXPECT_TRUE(drainAll(*fresh).sizes.empty());
  // A finished channel is not registered.
  auto finished = std::make_shared<SamplePipeline>();
  finished->finish();
  const auto finishedID = platform::Uuid::random();
  engine.startCapture(finishedID, finished);
  SineSource source{memory, 48000};
  source.run(0.1);
  EXPECT_EQ(drainAll(*early).samples.size(), drainAll(*fresh).samples.size());
  EXPECT_TRUE(drainAll(*finished).sizes.empty());
  CaptureHandoff none(finishedID);
  ASSERT_TRUE(none.claim());
  EXPECT_EQ(engine.handOffCapture(finishedID, *finished, {}, none).deliveredToPredecessor, 0);
  // Unregistering an unknown id changes nothing.
  engine.stopCapture(platform::Uuid::random());
  source.run(0.1);
  EXPECT_FALSE(drainAll(*fresh).sizes.empty());
  // A hand-off with nothing carried and nothing drained moves 0 samples; the continuation gets live blocks only.
  CaptureHandoff handoff(freshID);
  ASSERT_TRUE(handoff.claim());
  const auto result = engine.handOffCapture(freshID, *fresh, {}, handoff);
  EXPECT_EQ(result.lateSamples + result.carriedSamples, 0);
  ASSERT_TRUE(handoff.recorded());
  EXPECT_EQ(handoff.recorded()->samples, 0);
  EXPECT_TRUE(drainAll(*handoff.pipeline).sizes.empty());
  source.run(0.01);
  EXPECT_EQ(drainAll(*handoff.pipeline).samples.size(), 160u);
  // A hand-off into a finished continuation still finishes the predecessor's channels.
  CaptureHandoff closed(earlyID);
  closed.pipeline->finish();
  ASSERT_TRUE(closed.claim());
  const auto refused = engine.handOffCapture(earlyID, *early, {}, closed);
  EXPECT_FALSE(refused.nextRegistered);
  EXPECT_FALSE(closed.recorded());
  EXPECT_TRUE(early->finished());
  engine.stopCapture(earlyID);  // already gone: nothing happens
}

TEST(AudioEngineTest, WarmingAWarmEngineDoesNothingAndLogsNothing) {
  MemoryEngine memory(48000);
  ASSERT_TRUE(memory.engine->warmUpForCapture());
  const auto lines = memory.logLines();
  EXPECT_EQ(lines, (std::vector<std::string>{"AUDIO: Using system default input Memory microphone (mic)",
                                             "AUDIO: Device format: 48000.0 Hz, 1 ch, 32 bit",
                                             "AUDIO: ✓ Engine warm: 48000.0 Hz from device mic"}));
  ASSERT_TRUE(memory.engine->warmUpForCapture());
  EXPECT_EQ(memory.logLines(), lines);
  EXPECT_EQ(memory.engine->directWarmUps(), 2);
  EXPECT_EQ(memory.devices->startedStreams("mic"), 1u);
}

TEST(AudioEngineTest, AFailedWarmUpLeavesTheEngineColdAndTheNextOneSucceeds) {
  struct Case {
    const char* name;
    double rate;
    int channels;
  };
  for (const Case& c : {Case{"no device", 48000, 0}, Case{"a 0 Hz device", 0, 1}}) {
    SCOPED_TRACE(c.name);
    MemoryEngine memory(c.rate, c.channels);
    auto& engine = *memory.engine;
    const auto failed = engine.warmUpForCapture();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AudioEngineError::noMicrophone());
    EXPECT_EQ(failed.error().description(), "No microphone available");
    EXPECT_EQ(engine.state(), AudioEngine::State::cold);
    EXPECT_EQ(memory.devices->startedStreams("mic"), 0u);
    memory.list(44100, 1);
    ASSERT_TRUE(engine.warmUpForCapture());
    EXPECT_EQ(engine.state(), AudioEngine::State::warm);
    EXPECT_EQ(engine.nativeSampleRate(), 44100);
  }
  EXPECT_EQ(AudioEngineError::osStatus(-50, "start capture").description(), "start capture failed (OSStatus -50)");
}

TEST(AudioEngineTest, AChosenDeviceThatIsGoneFallsBackToTheDefaultInput) {
  MemoryEngine memory(48000);
  memory.engine->setSelectedDeviceUIDStorage("usb-mic");
  ASSERT_TRUE(memory.engine->warmUpForCapture());
  EXPECT_EQ(memory.logLines().front(), "AUDIO: Using system default input Memory microphone (mic)");
}

TEST(AudioEngineTest, AChosenChannelIsTakenAloneAndWithoutAChoiceTheChannelsAreMixed) {
  for (const std::optional<int> choice : {std::optional<int>(2), std::optional<int>()}) {
    SCOPED_TRACE(choice ? "input 2" : "no choice");
    MemoryEngine memory(16000, 2);
    memory.engine->setSelectedChannelStorage(choice);
    ASSERT_TRUE(memory.engine->warmUpForCapture());
    auto channel = std::make_shared<SamplePipeline>();
    memory.engine->startCapture(platform::Uuid::random(), channel);
    memory.devices->push("mic", std::vector<float>{0.25f, 0.75f, -0.5f, 0.5f});  // two frames, interleaved
    const auto lines = memory.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AUDIO: Taking input 2 of 2"), choice ? 1 : 0);
    const std::vector<float> expected = choice ? std::vector<float>{0.75f, 0.5f} : std::vector<float>{0.5f, 0.0f};
    EXPECT_EQ(drainAll(*channel).samples, expected);
  }
}

TEST(AudioEngineTest, CoolDownKeepsChannelsRegisteredAndResetsTheRingAndTheLoudness) {
  MemoryEngine memory(48000);
  auto& engine = *memory.engine;
  ASSERT_TRUE(engine.warmUpForCapture());
  memory.push(sine(1000, 48000, 0, 24000, 1.0), 480);
  EXPECT_NEAR(engine.loudness(), -3.01, 0.02);  // full-scale 1 kHz: BS.1770's reference reading
  auto channel = std::make_shared<SamplePipeline>();
  engine.startCapture(platform::Uuid::random(), channel);
  drainAll(*channel);
  engine.coolDown();
  EXPECT_EQ(engine.state(), AudioEngine::State::cold);
  EXPECT_EQ(engine.loudness(), MomentaryLoudness::floorLUFS);
  EXPECT_EQ(engine.capturedFrames(), 0);
  EXPECT_EQ(memory.devices->startedStreams("mic"), 0u);
  EXPECT_EQ(memory.logLines().back(), "AUDIO: Cooling down");
  EXPECT_FALSE(channel->finished());
  // Warm again: the ring starts empty, the registered channel gets live blocks, seamless from there.
  ASSERT_TRUE(engine.warmUpForCapture());
  SineSource source{memory, 48000};
  source.run(0.5);
  const auto live = drainAll(*channel).samples;
  EXPECT_GT(live.size(), 7600u);  // the first 20 ms or less stay inside the converter
  EXPECT_LT(sineResidualDb(live, toneHertz, onset), seamlessResidualDb);
}

}  // namespace
}  // namespace tamsel::app::capture
