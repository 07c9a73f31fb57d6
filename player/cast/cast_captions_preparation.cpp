#include "player/cast/cast_captions_preparation.h"

#include "platform/async/sleep.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using CaptionPreparation = AirPlayCaptionPreparation;
using PreparationResult = CaptionPreparation::Result;

constexpr auto longestPreparation = std::chrono::seconds(120);

async::Async<void> work(std::shared_ptr<CaptionPreparation> self, CaptionPreparation::Operation operation) {
  auto preparing = operation();
  auto prepared = co_await std::move(preparing);
  if (!prepared) {
    PreparationResult failed = std::unexpected(std::visit([](const auto& error) { return CaptionPreparation::Error(error); }, prepared.error()));
    self->finish(std::move(failed));
    co_return;
  }
  const auto captions = *prepared;
  if (self->finish(captions)) co_return;
  // The race was decided without it: nobody gets these captions.
  auto stopping = captions->stop();
  co_await std::move(stopping);
}

async::Async<void> expire(std::shared_ptr<CaptionPreparation> self, platform::Clock::Duration timeout, platform::Clock& clock) {
  auto sleeping = async::sleep(timeout, clock);
  const auto slept = co_await sleeping;
  if (slept) self->finish(std::unexpected(CaptionPreparation::Failure::timedOut));
}

async::Async<PreparationResult> suspend(std::function<void(async::CheckedContinuation<PreparationResult>)> body) {
  auto waiting = async::withCheckedContinuation<PreparationResult>(std::move(body));
  PreparationResult result = co_await waiting;
  co_return result;
}

}  // namespace

std::shared_ptr<CaptionPreparation> AirPlayCaptionPreparation::make(async::MainActor& main, platform::Clock& clock) {
  return std::shared_ptr<CaptionPreparation>(new CaptionPreparation(main, clock));
}

async::Async<PreparationResult> AirPlayCaptionPreparation::run(platform::Clock::Duration timeout, Operation operation) {
  if (finished_ || continuation_) co_return std::unexpected(async::CancellationError{});
  if (timeout <= platform::Clock::Duration::zero() || timeout > longestPreparation) {
    co_return std::unexpected(async::CancellationError{});
  }
  const auto self = shared_from_this();
  std::weak_ptr<CaptionPreparation> weak = self;
  // Any thread: only queues the finish on the main actor.
  std::function<void()> onCancel = [weak, executor = main_.executor()] {
    async::spawn(executor, [weak]() -> async::Async<void> {
      if (const auto preparation = weak.lock()) preparation->finish(std::unexpected(async::CancellationError{}));
      co_return;
    });
  };
  const bool cancelled = async::isCancelled();
  std::function<void(async::CheckedContinuation<PreparationResult>)> body = [this, cancelled, timeout,
                                                                  operation = std::move(operation)](auto continuation) mutable {
    if (cancelled) return continuation.resume(std::unexpected(async::CancellationError{}));
    begin(std::move(continuation), timeout, std::move(operation));
  };
  auto waiting = suspend(std::move(body));
  auto guarded = async::withCancellationHandler(std::move(waiting), std::move(onCancel));
  PreparationResult result = co_await std::move(guarded);
  co_return result;
}

// Still on the main actor, before anything else runs there.
void AirPlayCaptionPreparation::begin(async::CheckedContinuation<PreparationResult> continuation, platform::Clock::Duration timeout,
                                      Operation operation) {
  continuation_ = std::move(continuation);
  const auto self = shared_from_this();
  worker_ = async::spawn(main_.executor(), work(self, std::move(operation)));
  deadline_ = async::spawn(main_.executor(), expire(self, timeout, clock_));
}

bool AirPlayCaptionPreparation::finish(PreparationResult result) {
  if (finished_) return false;
  finished_ = true;
  if (worker_) worker_->cancel();
  if (deadline_) deadline_->cancel();
  worker_.reset();
  deadline_.reset();
  auto continuation = std::exchange(continuation_, std::nullopt);
  if (!continuation) return false;
  continuation->resume(std::move(result));
  return true;
}

}  // namespace tamsel::player
