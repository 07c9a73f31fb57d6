#pragma once
// One elementary stream of the playing title on its way from the packet channel to its renderer:
// the feed waits for a packet, asks its output for samples, hands each to the sink, counts what it
// delivered and tells the clock what is buffered. Everything is tagged with the seek generation,
// so the rest of a batch of an older seek vanishes unsent and untold.
//
// Threads: the feed is an actor (its loop and the seek's reset run on its executor); FeedStats is
// read by snapshots from other threads under its own lock.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/async/actor.h"
#include "platform/os/logger.h"
#include "player/playback/engine_records.h"
#include "player/playback/feed_output.h"
#include "player/playback/packet_channel.h"
#include "player/playback/playback_clock.h"
#include "player/playback/sample_sink.h"

namespace tamsel::player {

class FeedStats {
 public:
  using Activity = EngineSnapshot::Feed::Activity;
  void setActivity(Activity activity);
  void count(bool hidden, std::optional<MediaTime> pts);
  EngineSnapshot::Feed snapshot(const std::string& path) const;

 private:
  mutable std::mutex lock_;
  Activity activity_ = Activity::packets;
  int enqueued_ = 0;
  int hidden_ = 0;
  std::optional<MediaTime> last_;
};

class Feed final : public platform::async::Actor {
 public:
  enum class Kind { video, audio };

  // The video feed's output is the passthrough one when it takes the stream, else the decoded one.
  static std::expected<std::shared_ptr<Feed>, MediaFailure> make(Kind kind, std::shared_ptr<SampleSink> sink,
                                                                 std::shared_ptr<const StreamParameters> stream,
                                                                 std::shared_ptr<PacketChannel> packets,
                                                                 std::shared_ptr<PlaybackClock> clock,
                                                                 std::shared_ptr<PictureGeometry> geometry);
  // The feed's whole life: ends when its packet wait is cancelled or its sink fails.
  platform::async::Async<void> run();
  // The seek's part: the new generation, the sink flushed, the output reset (whose failure fails the seek).
  platform::async::Async<std::expected<void, MediaFailure>> reset(std::optional<MediaTime> target, int generation);

  const std::string& path() const { return path_; }
  const FeedStats& stats() const { return stats_; }

 private:
  Feed(Kind kind, std::string path, std::shared_ptr<SampleSink> sink, std::unique_ptr<FeedOutput> output,
       std::shared_ptr<PacketChannel> packets, std::shared_ptr<PlaybackClock> clock);
  // Hands the samples of one item to the sink while the generation holds; false when the sink failed.
  platform::async::Async<bool> deliver(std::vector<Sample> samples, int generation);

  const Kind kind_;
  const std::string path_;
  FeedStats stats_;
  std::shared_ptr<SampleSink> sink_;
  std::unique_ptr<FeedOutput> output_;
  std::shared_ptr<PacketChannel> packets_;
  std::shared_ptr<PlaybackClock> clock_;
  int generation_ = 0;
  platform::Logger log_;
};

// "video", "audio"
const char* kindText(Feed::Kind kind);

}  // namespace tamsel::player
