#pragma once
// The playback engine's small shared values: its state, the process-wide event hook, the
// diagnostic snapshot with its one-line text, and the decoded picture size the engine shows.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::player {

// failed carries what failed; two failed states are equal when their texts are.
struct PlaybackEngineState {
  enum class Kind { failed, buffering, playing, paused, ended };
  Kind kind = Kind::buffering;
  std::string failure{};
  bool operator==(const PlaybackEngineState&) const = default;

  static PlaybackEngineState failed(std::string what) { return {Kind::failed, std::move(what)}; }
};

// One process-wide hook for lines beginning "ENGINE ": nothing in the system sets it; a host may,
// before playback starts, to collect a trace. Sending is safe from any thread.
namespace PlaybackEvents {
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);
void send(std::string_view line);
}  // namespace PlaybackEvents

struct EngineSnapshot {
  struct Demux {
    int generation = 0;
    std::optional<double> pendingSeek{};
    bool ended = false;
    std::optional<double> readThrough{};  // how far the clock stream has been read, seconds
    bool queuesFull = false;
    bool operator==(const Demux&) const = default;
  };
  struct Queue {
    int packets = 0;
    std::int64_t bytes = 0;
    int packetLimit = 0;
    bool operator==(const Queue&) const = default;
  };
  struct Feed {
    enum class Activity { packets, decoding, renderer };
    Activity activity = Activity::packets;
    int enqueued = 0;
    int hidden = 0;
    std::optional<double> lastPTS{};
    std::string path{};
    bool operator==(const Feed&) const = default;
  };
  struct Stream {
    Queue queue{};
    Feed feed{};
    bool operator==(const Stream&) const = default;
  };
  struct Clock {
    int generation = 0;
    bool prerolling = false;
    double target = 0;
    float rate = 0;
    bool videoReady = false;
    bool videoEnded = false;
    std::optional<double> audioUntil{};
    bool audioEnded = false;
    bool operator==(const Clock&) const = default;
  };

  Demux demux{};
  std::optional<Stream> video{};
  std::optional<Stream> audio{};
  Clock clock{};
  std::int64_t maxQueueBytes = 0;
  double playhead = 0;
  bool operator==(const EngineSnapshot&) const = default;

  // max(readThrough − playhead, 0), none without readThrough.
  std::optional<double> readAhead() const;
  std::int64_t queuedBytes() const;
  // "demux gen 3 seek 12.5 | video: … | audio: … | clock: …" for logs and the statistics overlay.
  std::string line() const;
};

// "waits for packets", "decoding", "waits on renderer"; parse gives none for any other text.
std::string_view activityText(EngineSnapshot::Feed::Activity activity);
std::optional<EngineSnapshot::Feed::Activity> parseActivity(std::string_view text);

struct PictureSize {
  double width = 0;
  double height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The display size of the last decoded picture: written by the decoded-video output, read by the
// engine from other threads, under its lock; its log line is written after the lock is released.
class PictureGeometry {
 public:
  std::optional<PictureSize> current() const;
  // Records a new size and logs "picture <old or -> → <w>x<h>" (video category); true when it changed.
  bool update(PictureSize size);

 private:
  mutable std::mutex lock_;
  std::optional<PictureSize> current_;
};

}  // namespace tamsel::player
