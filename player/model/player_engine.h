#pragma once
// The playback engine as the player model uses it: what it reads of the title, the controls it
// calls and its two observers. The model takes its engines from a factory in two steps, as the
// engine is built: prepare (opens and probes the source, off the main actor) and make (builds the
// engine, on the main actor). The program's factory is LocalEngineFactory over the FFmpeg engine;
// tests give a scripted one, which decides when each step answers and what it reports.
//
// Threads: everything but `currentTime`, `isPlaying` and `wantsPlaying` is called on the main
// actor; the observers are called there too, once per change (state) or every interval (time).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "player/media/byte_source.h"
#include "player/media/stream_info.h"
#include "player/playback/displayed_still.h"
#include "player/playback/engine_records.h"

namespace tamsel::player {

class PlayerEngine {
 public:
  using StateObserver = std::function<void(const PlaybackEngineState&)>;
  using TimeObserver = std::function<void(double seconds)>;
  using TimeToken = std::shared_ptr<void>;  // opaque; removeTimeObserver takes it back

  virtual ~PlayerEngine() = default;

  virtual const std::shared_ptr<ByteSource>& source() const = 0;
  virtual const std::vector<StreamInfo>& streams() const = 0;
  virtual std::optional<double> duration() const = 0;
  virtual const std::vector<Chapter>& chapters() const = 0;
  virtual std::optional<double> frameDuration() const = 0;
  virtual std::optional<int> videoStream() const = 0;
  virtual std::optional<int> audioStream() const = 0;
  virtual std::optional<std::string> videoPath() const = 0;
  // The picture on screen at most `width` wide (PNG), for the library's stopped-frame hand-off.
  virtual std::optional<Still> displayedFrame(double /*width*/) const { return std::nullopt; }
  // What the statistics read of the container and the engine's state; an engine that keeps none
  // (a scripted one) gives an empty snapshot and no container facts.
  virtual EngineSnapshot snapshot() const { return {}; }
  virtual std::optional<std::string> formatName() const { return std::nullopt; }
  virtual std::optional<std::string> formatLongName() const { return std::nullopt; }
  virtual std::optional<std::int64_t> containerBitRate() const { return std::nullopt; }
  // How far the title has been read ahead: the furthest packet time since the last seek, the whole
  // title once the read reached its end; none before the first packet (and for an engine that keeps
  // no reading of its own).
  virtual std::optional<double> bufferedThrough() const { return std::nullopt; }

  // Replaces the one state observer; an empty function clears it.
  virtual void observeState(StateObserver observer) = 0;
  virtual TimeToken observeTime(double interval, TimeObserver observer) = 0;
  virtual void removeTimeObserver(const TimeToken& token) = 0;

  virtual void start(double at, bool playing) = 0;
  // `playing` none keeps the current intent; the target is clamped to the title.
  virtual void seek(double to, std::optional<bool> playing) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void setSpeed(float rate) = 0;
  virtual void applyFill(bool fill) = 0;
  virtual float volume() const = 0;
  virtual void setVolume(float volume) = 0;
  virtual bool isMuted() const = 0;
  virtual void setMuted(bool muted) = 0;
  // The engine is not used again.
  virtual void stop() = 0;
  // While another player plays the title: the engine pauses and refuses to play until the end of
  // the suspension (a seek after it may play again).
  virtual void suspendForExternalPlayback() = 0;
  virtual void endExternalPlaybackSuspension() = 0;

  // The clock's target while it prerolls, else the render clock's time.
  virtual double currentTime() const = 0;
  virtual bool isPlaying() const = 0;
  // The requested rate is above 0 (also while prerolling).
  virtual bool wantsPlaying() const = 0;
};

// A title opened and probed, not yet an engine.
class PreparedEngine {
 public:
  virtual ~PreparedEngine() = default;
  // Builds the engine; nothing runs until start. The error is the user's text.
  virtual std::expected<std::shared_ptr<PlayerEngine>, std::string> make() = 0;
};

class PlayerEngineFactory {
 public:
  virtual ~PlayerEngineFactory() = default;
  // Opens `source` with the audio stream `audioStream` (none: the engine's pick); the error is the
  // user's text. May suspend for as long as the source takes to read.
  virtual platform::async::Async<std::expected<std::shared_ptr<PreparedEngine>, std::string>> prepare(
      std::shared_ptr<ByteSource> source, std::optional<int> audioStream) = 0;
};

}  // namespace tamsel::player
