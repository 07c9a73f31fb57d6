// The audio renderer over the null output on a clock the test moves: it opens a stream with the
// buffers' channel map, plays while the synchroniser runs, masters the synchroniser's time with
// what was played, holds half a second, drops what a flush drops, and tells of a new default output.
#include <gtest/gtest.h>

#include "platform/audio_output/null_audio_output.h"
#include "player/playback/output_audio_renderer.h"

namespace tamsel::player {
namespace {

using namespace std::chrono_literals;

Sample pcmAt(double seconds, const std::shared_ptr<const AudioFormatDescription>& format) {
  PCMBuffer buffer{std::vector<float>(1024 * 2, 0.25f), 1024, 2, 48000, format, "48000 3 stereo",
                   MediaTime{static_cast<std::int64_t>(seconds * 48000), 48000}};
  return {std::move(buffer)};
}

struct AudioRendererRig {
  platform::ManualClock clock;
  std::shared_ptr<platform::RenderSynchronizer> synchronizer = std::make_shared<platform::RenderSynchronizer>(clock);
  platform::NullAudioOutput output{clock};
  std::shared_ptr<OutputAudioRenderer> renderer = OutputAudioRenderer::make(output, synchronizer, clock);
  std::shared_ptr<const AudioFormatDescription> stereo = std::make_shared<AudioFormatDescription>(
      AudioFormatDescription{48000, 2, {}, {"front-left", "front-right"}});
};

TEST(OutputAudioRenderer, PlaysWhileTheSynchroniserRunsAndMastersItsTime) {
  AudioRendererRig rig;
  rig.renderer->setVolume(0.5f);
  for (int i = 0; i < 25; ++i) rig.renderer->enqueue(pcmAt(1.0 + i * 1024 / 48000.0, rig.stereo));
  EXPECT_FALSE(rig.renderer->isReadyForMoreMediaData());  // 0.533 s unplayed
  auto played = rig.output.played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].channelMap, (std::vector<std::string>{"front-left", "front-right"}));
  EXPECT_EQ(played[0].volume, 0.5f);

  rig.clock.advance(100ms);
  EXPECT_EQ(*rig.renderer->playedTime(), 1.0);  // held: the synchroniser is at rate 0
  rig.synchronizer->setRate(1, 1.0);
  rig.clock.advance(10ms);  // the renderer follows at its next check
  rig.clock.advance(200ms);
  EXPECT_NEAR(*rig.renderer->playedTime(), 1.2, 1e-9);
  EXPECT_DOUBLE_EQ(rig.synchronizer->currentTime(), *rig.renderer->playedTime());  // the sound masters the time
  EXPECT_TRUE(rig.renderer->isReadyForMoreMediaData());  // 0.333 s left unplayed

  rig.synchronizer->setRate(0);
  rig.clock.advance(10ms);
  const double paused = rig.synchronizer->currentTime();
  rig.clock.advance(300ms);
  EXPECT_DOUBLE_EQ(rig.synchronizer->currentTime(), paused);
  // The stream stops at the renderer's next check, so the sound ran on by at most one interval.
  EXPECT_NEAR(*rig.renderer->playedTime(), paused, OutputAudioRenderer::checkInterval + 1e-9);

  // A seek: what waits unplayed is dropped and the next buffer sets the time.
  rig.renderer->flush();
  EXPECT_FALSE(rig.renderer->playedTime());
  rig.renderer->enqueue(pcmAt(5.0, rig.stereo));
  rig.synchronizer->setRate(1, 5.0);
  rig.clock.advance(10ms);
  rig.clock.advance(10ms);
  EXPECT_NEAR(*rig.renderer->playedTime(), 5.01, 1e-9);
  EXPECT_EQ(rig.output.played()[0].flushes, 1);

  // A new stream for a new format.
  const auto mono = std::make_shared<AudioFormatDescription>(AudioFormatDescription{48000, 1, {}, {"mono"}});
  PCMBuffer single{std::vector<float>(1024, 0.1f), 1024, 1, 48000, mono, "48000 3 mono", MediaTime{6, 1}};
  rig.renderer->enqueue({std::move(single)});
  played = rig.output.played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_TRUE(played[0].stopped);
  EXPECT_EQ(played[1].channelMap, (std::vector<std::string>{"mono"}));
  EXPECT_EQ(played[1].volume, 0.5f);
}

TEST(OutputAudioRenderer, AnotherSpeedRemakesWhatWaitsAndTheTimeFollowsIt) {
  AudioRendererRig rig;
  rig.renderer->setTimePitch(TimePitch::spectral);
  for (int i = 0; i < 40; ++i) rig.renderer->enqueue(pcmAt(i * 1024 / 48000.0, rig.stereo));  // 0.85 s
  rig.synchronizer->setRate(1, 0);
  rig.clock.advance(10ms);
  rig.clock.advance(100ms);
  const double before = *rig.renderer->playedTime();
  EXPECT_NEAR(before, 0.1, 1e-9);
  rig.synchronizer->setRate(2);  // the unplayed 0.75 s are made again at twice the speed
  rig.clock.advance(10ms);
  const double changed = *rig.renderer->playedTime();
  rig.clock.advance(200ms);
  EXPECT_NEAR(*rig.renderer->playedTime() - changed, 0.4, 1e-9);  // 0.2 s heard of sound at twice the speed
  EXPECT_DOUBLE_EQ(rig.synchronizer->currentTime(), *rig.renderer->playedTime());
  EXPECT_EQ(rig.output.played()[0].flushes, 1);
  rig.synchronizer->setRate(1);
  rig.clock.advance(10ms);
  const double back = *rig.renderer->playedTime();
  rig.clock.advance(100ms);
  EXPECT_NEAR(*rig.renderer->playedTime() - back, 0.1, 1e-9);
}

TEST(OutputAudioRenderer, ANewDefaultOutputIsPostedAsAnEvent) {
  AudioRendererRig rig;
  std::vector<RendererEvent::Kind> events;
  rig.renderer->setEvents([&](const RendererEvent& event) { events.push_back(event.kind); });
  rig.output.changeDefaultOutput();
  rig.renderer->setEvents(nullptr);
  rig.output.changeDefaultOutput();
  EXPECT_EQ(events, (std::vector{RendererEvent::Kind::audioOutputChanged}));
}

}  // namespace
}  // namespace tamsel::player
