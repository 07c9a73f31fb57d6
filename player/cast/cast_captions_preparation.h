#pragma once
// On Linux: races the preparation of the renderer's captions against its deadline and cancellation.
// AirPlayCaptionPreparation: one caption preparation as a single-use race between the work, a
// deadline and cancellation (by the player model through finish(), or of the waiting task). The
// first to finish decides; the others are cancelled, and captions a late worker still produces
// are stopped at once, so nothing is left running. Confined to the main actor: run(), finish(),
// the worker and the deadline all execute there; only the waiting task's cancellation handler
// runs elsewhere, and it only queues a finish() on the main actor.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/async/continuation.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_rendition.h"

namespace tamsel::player {

class AirPlayCaptionPreparation : public std::enable_shared_from_this<AirPlayCaptionPreparation> {
 public:
  enum class Failure { timedOut };
  using Error = std::variant<AirPlayGeneratedCaptionsFailure, Failure, platform::async::CancellationError>;
  using Result = std::expected<std::shared_ptr<AirPlayGeneratedCaptions>, Error>;
  using Operation =
      std::function<platform::async::Async<std::expected<std::shared_ptr<AirPlayGeneratedCaptions>, AirPlayGeneratedCaptions::Error>>()>;

  // The deadline sleeps on `clock`.
  static std::shared_ptr<AirPlayCaptionPreparation> make(platform::async::MainActor& main, platform::Clock& clock);

  // On the main actor, once: the operation's captions or error, timedOut, or the cancellation error
  // (at once, starting nothing, for a finished or running object or a timeout outside (0, 120 s]).
  platform::async::Async<Result> run(platform::Clock::Duration timeout, Operation operation);
  // On the main actor: true when this call completed a waiting run(). The player model cancels
  // with the cancellation error.
  bool finish(Result result);

 private:
  AirPlayCaptionPreparation(platform::async::MainActor& main, platform::Clock& clock) : main_(main), clock_(clock) {}
  void begin(platform::async::CheckedContinuation<Result> continuation, platform::Clock::Duration timeout, Operation operation);

  platform::async::MainActor& main_;
  platform::Clock& clock_;
  std::optional<platform::async::CheckedContinuation<Result>> continuation_;
  std::optional<platform::async::Task<void>> worker_;
  std::optional<platform::async::Task<void>> deadline_;
  bool finished_ = false;
};

}  // namespace tamsel::player
