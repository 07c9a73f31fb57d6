#pragma once
// On Linux: the log lines of each stage of the captions this machine makes for a UPnP renderer.
// AirPlayCaptionDiagnostics: each stage of the generated caption road (preparation, manifest, zero
// anchor, prewarm, listener, the receiver's requests, interval generation) as a pair of one-line
// records, "AIRPLAY_CAPTION stage=… event=… reason=… elapsed_ms=…", one when it starts and one
// when it ends. It only formats and hands lines to its sink; it never changes what it observes.
// At most 16 request and 16 generation operations are logged per object; later ones are silent.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/cancellation.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_zero_anchor.h"
#include "player/cast/cast_captions_failure.h"

namespace tamsel::player {

class AirPlayCaptionDiagnostics {
 public:
  enum class Stage {
    prepare,
    manifest,
    zeroAnchor,
    prewarmZero,
    prewarmSelected,
    listener,
    masterRequest,
    playlistRequest,
    vttRequest,
    generation,
  };
  static std::string_view name(Stage stage);
  static std::optional<Stage> parseStage(std::string_view text);

  enum class Event { started, completed, failed, canceled };
  enum class Reason { none, unavailable, unsupported, nonzeroOrigin, malformed, resourceLimit, timedOut, canceled };
  static std::string_view name(Event event);
  static std::string_view name(Reason reason);

  using Sink = std::function<void(std::string_view line)>;

  class Operation {
   public:
    // Writes the "started" line at once.
    Operation(Stage stage, std::optional<std::int64_t> index, Sink emit, platform::Clock& clock);
    // Only the first ending writes a line.
    void finish(Event event, Reason reason, std::optional<std::int64_t> count = std::nullopt);
    template <class Error>
    void fail(const Error& error) {
      finish(std::is_same_v<Error, platform::async::CancellationError> ? Event::canceled : Event::failed, reason(error));
    }

   private:
    void write(Event event, Reason reason, std::optional<std::int64_t> count) const;
    const Stage stage_;
    const std::optional<std::int64_t> index_;
    platform::Clock& clock_;
    const platform::Clock::Instant start_;
    const Sink emit_;
    std::mutex mutex_;
    bool finished_ = false;
  };

  // Without a sink, lines go to the playback event sink with the "ENGINE " prefix, when one is set.
  explicit AirPlayCaptionDiagnostics(platform::Clock& clock, Sink emit = {});

  std::unique_ptr<Operation> request(Stage stage, std::optional<std::int64_t> index = std::nullopt);
  std::unique_ptr<Operation> generation(std::int64_t index);
  // For the preparation's own stages, which are never limited.
  std::unique_ptr<Operation> operation(Stage stage, std::optional<std::int64_t> index = std::nullopt);

  static Reason reason(const platform::async::CancellationError&) { return Reason::canceled; }
  static Reason reason(AirPlayCaptionZeroAnchor::Failure failure);
  static Reason reason(AirPlayGeneratedCaptionsFailure failure);
  // Any other error.
  template <class Error>
  static Reason reason(const Error&) {
    return Reason::unavailable;
  }

 private:
  static constexpr int mostLogged = 16;
  platform::Clock& clock_;
  Sink emit_;
  std::mutex requestsMutex_;
  int requests_ = 0;
  std::mutex generationsMutex_;
  int generations_ = 0;
};

}  // namespace tamsel::player
