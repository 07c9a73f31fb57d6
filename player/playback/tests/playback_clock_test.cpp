// The clock's preroll, generations and failure freeze on a ManualClock, with its observer on a
// private main queue; the packet channel's generations, direct hand-over, end and cancellation.
#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "player/playback/packet_channel.h"
#include "player/playback/playback_clock.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace tamsel::player {
namespace {

using Kind = PlaybackEngineState::Kind;

struct ClockRig {
  explicit ClockRig(bool video, bool audio) : clock(synchronizer, video, audio, mainQueue) {
    clock.setOnStateChange([this](const PlaybackEngineState& state) { seen.push_back(state); });
  }
  // The notifications delivered so far, taken.
  std::vector<PlaybackEngineState> notified() {
    mainQueue.runPending();
    return std::exchange(seen, {});
  }
  platform::ManualClock host;
  platform::RenderSynchronizer synchronizer{host};
  platform::MainQueue mainQueue;
  PlaybackClock clock;
  std::vector<PlaybackEngineState> seen;
};

const MediaTime two{2, 1};

TEST(PlaybackClock, PrerollsUntilEachStreamIsReady) {
  ClockRig video(true, false);
  video.clock.begin(1, two, true);
  EXPECT_EQ(video.clock.currentTime(), 2);
  video.clock.videoEnqueued(false, 1);  // decoded, not shown
  video.clock.videoEnqueued(true, 0);   // an older generation
  EXPECT_TRUE(video.notified().empty());
  video.clock.videoEnqueued(true, 1);
  EXPECT_EQ(video.notified(), std::vector<PlaybackEngineState>{{Kind::playing}});
  video.clock.setRate(1);  // the engine starts the timeline once positioned
  video.host.advance(platform::Clock::durationOf(1));
  EXPECT_DOUBLE_EQ(video.clock.currentTime(), 3);

  ClockRig hidden(true, false);  // only hidden frames, then the end
  hidden.clock.begin(1, two, true);
  hidden.clock.videoEnqueued(false, 1);
  hidden.clock.streamEnded(true, 1);
  EXPECT_EQ(hidden.notified(), std::vector<PlaybackEngineState>{{Kind::playing}});

  ClockRig audio(false, true);
  audio.clock.begin(1, two, true);
  audio.clock.audioEnqueued(MediaTime{229, 100}, 1);
  audio.clock.audioEnqueued(MediaTime{1, 1}, 1);  // earlier: no move back
  EXPECT_EQ(audio.clock.snapshot().audioUntil, 2.29);
  EXPECT_TRUE(audio.notified().empty());
  audio.clock.audioEnqueued(MediaTime{230, 100}, 1);
  EXPECT_EQ(audio.notified(), std::vector<PlaybackEngineState>{{Kind::playing}});
  EXPECT_FALSE(audio.clock.prerolling());
}

TEST(PlaybackClock, PauseDuringThePrerollTakesEffectAtOnceAndShowsWhenReady) {
  ClockRig rig(true, true);
  rig.clock.begin(1, two, true);
  rig.clock.setRate(0);
  EXPECT_EQ(rig.synchronizer.rate(), 0);
  EXPECT_EQ(rig.clock.state(), PlaybackEngineState{Kind::buffering});
  rig.clock.videoEnqueued(true, 1);
  rig.clock.audioEnqueued(MediaTime{23, 10}, 1);
  EXPECT_EQ(rig.notified(), std::vector<PlaybackEngineState>{{Kind::paused}});
  rig.clock.setSpeed(1.5f);
  rig.clock.setRate(rig.clock.speed());
  EXPECT_EQ(rig.synchronizer.rate(), 1.5f);
  EXPECT_EQ(rig.notified(), std::vector<PlaybackEngineState>{{Kind::playing}});
  rig.clock.markEnded();
  rig.clock.markEnded();
  EXPECT_EQ(rig.notified(), std::vector<PlaybackEngineState>{{Kind::ended}});
  EXPECT_EQ(rig.synchronizer.rate(), 0);
  EXPECT_EQ(rig.clock.resumeRate(), 1.5f);  // the end leaves the wanted rate
}

TEST(PlaybackClock, AFailureFreezesTheGenerationUntilTheNextBegin) {
  ClockRig rig(true, false);
  rig.clock.begin(2, two, true);
  rig.clock.videoEnqueued(true, 2);
  rig.clock.setRate(1);
  EXPECT_EQ(rig.synchronizer.rate(), 1);
  rig.notified();
  rig.clock.failed("old", 1);  // an older generation
  rig.clock.failed("read error", 2);
  rig.clock.failed("read error", std::nullopt);
  rig.clock.failed("decoder gone", 2);
  EXPECT_EQ(rig.notified(),
            (std::vector{PlaybackEngineState::failed("read error"), PlaybackEngineState::failed("decoder gone")}));
  EXPECT_EQ(rig.synchronizer.rate(), 0);
  rig.clock.setRate(1);
  rig.clock.videoEnqueued(true, 2);
  rig.clock.markEnded();
  EXPECT_EQ(rig.synchronizer.rate(), 0);
  EXPECT_TRUE(rig.notified().empty());
  EXPECT_TRUE(rig.clock.terminalFailure());
  // The next seek carries the wanted rate over.
  rig.clock.begin(3, MediaTime{5, 1}, std::nullopt);
  rig.clock.videoEnqueued(true, 3);
  EXPECT_EQ(rig.notified(), (std::vector<PlaybackEngineState>{{Kind::buffering}, {Kind::playing}}));
  EXPECT_EQ(rig.clock.snapshot().generation, 3);
}

Packet packetOfSize(int size) {
  Packet packet(av_packet_alloc());
  av_new_packet(packet.get(), size);
  return packet;
}

// What the consumer's next item was: a packet's size, -1 for the end, none when cancelled.
platform::async::Task<std::optional<int>> consume(PacketChannel& channel) {
  return platform::async::detached([&channel]() -> platform::async::Async<std::optional<int>> {
    const auto item = co_await channel.next();
    if (!item) co_return std::nullopt;
    co_return item->isEnd() ? -1 : item->packet->size;
  });
}

std::optional<int> nextOf(PacketChannel& channel) { return consume(channel).wait(); }

TEST(PacketChannel, GenerationsQueueAndTheEndComesOnceAfterThePackets) {
  EngineGate gate;
  PacketChannel channel(gate);
  channel.reset(4);
  channel.push(packetOfSize(10), 3);  // older: freed unqueued
  channel.push(packetOfSize(10), 4);
  channel.push(packetOfSize(32), 4);
  channel.finish(3);
  channel.finish(4);
  EXPECT_EQ(channel.fill().count, 2);
  EXPECT_EQ(channel.fill().bytes, 42);
  EXPECT_EQ(nextOf(channel), 10);
  EXPECT_EQ(channel.fill().bytes, 32);
  EXPECT_EQ(nextOf(channel), 32);
  EXPECT_EQ(nextOf(channel), -1);
  // After the end, a wait lasts until the next generation's first packet, handed over directly.
  auto waiting = consume(channel);
  {
    std::unique_lock lock(gate.mutex);
    gate.condition.wait(lock, [&] { return channel.consumerWaiting(); });  // the consumer wakes the producer
  }
  channel.reset(5);
  EXPECT_TRUE(channel.consumerWaiting());
  channel.push(packetOfSize(7), 5);
  EXPECT_EQ(waiting.wait(), 7);
  EXPECT_EQ(channel.fill().count, 0);
  EXPECT_EQ(channel.fill().bytes, 0);
}

TEST(PacketChannel, AnEndWithNothingQueuedAndACancelledWaitReachTheWaiter) {
  EngineGate gate;
  PacketChannel channel(gate);
  auto waitFor = [&] {
    auto task = consume(channel);
    std::unique_lock lock(gate.mutex);
    gate.condition.wait(lock, [&] { return channel.consumerWaiting(); });
    return task;
  };
  auto ending = waitFor();
  channel.finish(0);
  EXPECT_EQ(ending.wait(), -1);
  auto cancelled = waitFor();
  cancelled.cancel();
  EXPECT_EQ(cancelled.wait(), std::nullopt);
  EXPECT_FALSE(channel.consumerWaiting());
}

}  // namespace
}  // namespace tamsel::player
