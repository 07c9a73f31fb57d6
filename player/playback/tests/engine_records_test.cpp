// The engine's shared records: the snapshot's line and derived figures, states, the event hook and
// the picture geometry.
#include <gtest/gtest.h>

#include <vector>

#include "player/playback/engine_records.h"

namespace tamsel::player {
namespace {

EngineSnapshot audioOnly() {
  EngineSnapshot snapshot;
  snapshot.demux = {.generation = 3, .pendingSeek = 12.5, .ended = true, .readThrough = 4.0, .queuesFull = true};
  snapshot.audio = EngineSnapshot::Stream{
      .queue = {.packets = 7, .bytes = 3071, .packetLimit = 64},
      .feed = {.activity = EngineSnapshot::Feed::Activity::renderer, .enqueued = 40, .hidden = 0, .lastPTS = 1.25}};
  snapshot.clock = {.generation = 3, .prerolling = true, .target = 12.5, .rate = 1, .videoReady = false,
                    .videoEnded = true, .audioUntil = std::nullopt, .audioEnded = false};
  snapshot.playhead = 5.0;
  return snapshot;
}

TEST(EngineSnapshot, LineOfAnAudioOnlyEngine) {
  EXPECT_EQ(audioOnly().line(),
            "demux gen 3 seek 12.5 ended full | audio: 7 queued (2 KiB), waits on renderer, 40 enqueued (0 hidden), "
            "last 1.250 | clock: gen 3 PREROLL target 12.500, rate 1, video ready false ended true, audio until "
            "-1.000 ended false");
}

TEST(EngineSnapshot, DerivedFigures) {
  auto snapshot = audioOnly();
  EXPECT_EQ(snapshot.readAhead(), 0.0);  // the playhead is past the read position
  snapshot.playhead = 1.5;
  EXPECT_EQ(snapshot.readAhead(), 2.5);
  snapshot.demux.readThrough.reset();
  EXPECT_EQ(snapshot.readAhead(), std::nullopt);
  EXPECT_EQ(snapshot.queuedBytes(), 3071);
  snapshot.video = EngineSnapshot::Stream{.queue = {.packets = 1, .bytes = 1000, .packetLimit = 8}, .feed = {}};
  EXPECT_EQ(snapshot.queuedBytes(), 4071);
  EXPECT_EQ(parseActivity("decoding"), EngineSnapshot::Feed::Activity::decoding);
  EXPECT_EQ(parseActivity("waits for packets"), EngineSnapshot::Feed::Activity::packets);
  EXPECT_EQ(parseActivity("idle"), std::nullopt);
}

TEST(PlaybackEngineState, FailedStatesCompareByText) {
  EXPECT_EQ(PlaybackEngineState::failed("a"), PlaybackEngineState::failed("a"));
  EXPECT_NE(PlaybackEngineState::failed("a"), PlaybackEngineState::failed("b"));
  EXPECT_EQ(PlaybackEngineState{}, PlaybackEngineState{PlaybackEngineState::Kind::buffering});
}

TEST(PlaybackEvents, ReachTheSinkOnlyWhileSet) {
  std::vector<std::string> lines;
  PlaybackEvents::send("ENGINE before");
  PlaybackEvents::setSink([&lines](std::string_view line) { lines.emplace_back(line); });
  PlaybackEvents::send("ENGINE state playing");
  PlaybackEvents::setSink(nullptr);
  PlaybackEvents::send("ENGINE after");
  EXPECT_EQ(lines, std::vector<std::string>{"ENGINE state playing"});
}

TEST(PictureGeometry, RecordsChangesOnce) {
  PictureGeometry geometry;
  EXPECT_EQ(geometry.current(), std::nullopt);
  EXPECT_TRUE(geometry.update({1920, 1080}));
  EXPECT_FALSE(geometry.update({1920, 1080}));
  EXPECT_TRUE(geometry.update({1280, 720}));
  EXPECT_EQ(geometry.current(), (PictureSize{1280, 720}));
}

}  // namespace
}  // namespace tamsel::player
