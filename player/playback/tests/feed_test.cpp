// A feed carrying a title's audio from its packet channel to a renderer: every buffer delivered
// and counted, the clock prerolled and told of the end; a seek's reset ends the old generation.
#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "player/playback/demuxer.h"
#include "player/playback/feed.h"
#include "player/playback/tests/fixture_media.h"
#include "player/playback/tests/scripted_renderer.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace tamsel::player {
namespace {

using testing::fixtureMedia;

struct FeedRig {
  FeedRig() {
    auto source = FileByteSource::open(fixtureMedia("movie.mkv"));
    EXPECT_TRUE(source);
    auto opened = Demuxer::open(std::make_shared<FileByteSource>(std::move(*source)), ByteReader::playback);
    EXPECT_TRUE(opened);
    demuxer = std::move(*opened);
    auto parameters = demuxer->parameters(1);  // 5.1 AC-3
    EXPECT_TRUE(parameters);
    auto made = Feed::make(Feed::Kind::audio, Sinks::audio(renderer), *parameters, channel, clock,
                           std::make_shared<PictureGeometry>());
    EXPECT_TRUE(made);
    feed = *made;
  }
  // Every audio packet from the current position into the channel for `generation`, then its end.
  void pushAll(int generation) {
    while (true) {
      Packet packet(av_packet_alloc());
      auto read = demuxer->read(packet.get());
      ASSERT_TRUE(read);
      if (!*read) break;
      if (packet->stream_index == 1) channel->push(std::move(packet), generation);
    }
    channel->finish(generation);
  }
  // Until the feed waits again with nothing left: it has taken every item.
  void awaitIdle() {
    std::unique_lock lock(gate.mutex);
    gate.condition.wait(lock, [&] { return channel->consumerWaiting() && channel->fill().count == 0; });
  }

  platform::ManualClock host;
  platform::RenderSynchronizer synchronizer{host};
  platform::MainQueue mainQueue;
  std::shared_ptr<PlaybackClock> clock = std::make_shared<PlaybackClock>(synchronizer, false, true, mainQueue);
  EngineGate gate;
  std::shared_ptr<PacketChannel> channel = std::make_shared<PacketChannel>(gate);
  std::shared_ptr<testing::ScriptedRenderer> renderer = std::make_shared<testing::ScriptedRenderer>();
  std::unique_ptr<Demuxer> demuxer;
  std::shared_ptr<Feed> feed;
};

TEST(Feed, CarriesEveryBufferToTheRendererAndTellsTheClock) {
  FeedRig rig;
  rig.clock->begin(0, MediaTime{0, 1}, true);
  rig.pushAll(0);
  auto running = platform::async::detached([feed = rig.feed] { return feed->run(); });
  rig.awaitIdle();

  const auto& taken = rig.renderer->taken;
  int frames = 0;
  for (const int n : taken) frames += n;
  EXPECT_EQ(frames, 4 * 48000);  // 4 s of audio from 0.018 s
  const auto stats = rig.feed->stats().snapshot(rig.feed->path());
  EXPECT_EQ(stats.enqueued, static_cast<int>(taken.size()));
  EXPECT_EQ(stats.activity, EngineSnapshot::Feed::Activity::packets);
  EXPECT_EQ(stats.path, "ac3");
  EXPECT_NEAR(*stats.lastPTS, 0.018 + (frames - taken.back()) / 48000.0, 1e-9);
  const auto clock = rig.clock->snapshot();
  EXPECT_FALSE(clock.prerolling);
  EXPECT_TRUE(clock.audioEnded);
  EXPECT_NEAR(*clock.audioUntil, 4.018, 1e-9);
  EXPECT_EQ(rig.clock->state(), PlaybackEngineState{PlaybackEngineState::Kind::playing});

  // A seek: the old generation's end no longer counts, the output starts again at the target.
  const MediaTime target{3, 1};
  ASSERT_TRUE(rig.demuxer->seek(2.5));
  rig.channel->reset(1);
  ASSERT_TRUE(platform::async::detached([&] { return rig.feed->reset(target, 1); }).wait());
  rig.clock->begin(1, target, true);
  EXPECT_EQ(rig.renderer->flushes, 1);
  const std::size_t before = taken.size();
  rig.channel->finish(0);  // an old end: dropped by the channel
  rig.pushAll(1);
  rig.awaitIdle();
  ASSERT_GT(taken.size(), before);
  int after = 0;
  for (std::size_t i = before; i < taken.size(); ++i) after += taken[i];
  EXPECT_EQ(after, 48000 + 864);  // from the target to the end at 4.018 s
  EXPECT_TRUE(rig.clock->snapshot().audioEnded);

  running.cancel();
  running.wait();
}

TEST(Feed, ASeekWhileASampleWaitsDropsTheRestOfTheOldGeneration) {
  FeedRig rig;
  rig.clock->begin(0, MediaTime{0, 1}, true);
  rig.renderer->setReadyFor(1);
  rig.pushAll(0);
  auto running = platform::async::detached([feed = rig.feed] { return feed->run(); });
  rig.renderer->awaitRequest();  // the second sample waits for the renderer

  rig.channel->reset(1);
  ASSERT_TRUE(platform::async::detached([&] { return rig.feed->reset(MediaTime{3, 1}, 1); }).wait());
  rig.clock->begin(1, MediaTime{3, 1}, true);
  rig.awaitIdle();  // the waiting sample was flushed and the feed waits for the new generation

  EXPECT_EQ(rig.renderer->taken.size(), 1u);
  EXPECT_EQ(rig.renderer->flushes, 1);
  EXPECT_EQ(rig.feed->stats().snapshot("").enqueued, 1);  // the flushed sample is not counted
  EXPECT_EQ(rig.clock->snapshot().audioUntil, std::nullopt);  // nor told to the new generation's clock
  EXPECT_TRUE(rig.clock->prerolling());

  running.cancel();
  running.wait();
}

}  // namespace
}  // namespace tamsel::player
