// Retry of a failed open or a failed engine: from the point where playback stood (or the failed
// open's start), on a fresh byte source from the library's hook or a reopen of the HTTP source, with
// the play state, audio stream, title choices and watch counters put back.
#include "platform/async/cancellation.h"
#include "player/model/player_model.h"
#include "player/model/wait_for.h"
#include "player/playback/http_byte_source.h"

namespace tamsel::player {

using platform::async::Async;

namespace {

constexpr const char* reconnectText =
    "Playback could not reconnect. Check your connection or sign in again, then retry.";

bool isHTTPSource(const std::shared_ptr<ByteSource>& source) {
  return source && typeid(*source) == typeid(HTTPByteSource);
}

}  // namespace

bool PlayerModel::canRetry() const {
  return !isRetrying_ && (reopenSource_ || isHTTPSource(retrySource_)) &&
         (openError_ || state_.kind == PlaybackEngineState::Kind::failed);
}

void PlayerModel::cancelRetry() {
  if (retryTask_) retryTask_->cancel();
  retryTask_.reset();
  store(isRetrying_, false, Field::isRetrying);
}

void PlayerModel::startRetry() {
  (void)spawnWork([weak = weak_from_this()]() -> Async<void> {
    if (const auto self = weak.lock()) co_await self->retry();
  });
}

Async<void> PlayerModel::retry() {
  const auto self = shared_from_this();
  if (!canRetry()) co_return;
  RetryPoint point;
  if (retryPoint_) {
    point = *retryPoint_;
  } else {
    point = RetryPoint{engine_ ? engine_->currentTime() : time_, wantsPlaying(), audioTrack(), choices(),
                       choiceRevision_, openPosition_, maxWatched_, watchedSeconds_, reachedEnd_};
  }
  store(retryPoint_, std::optional<RetryPoint>(point), Field::retryPoint);
  const ReopenSource hook = reopenSource_;
  const std::shared_ptr<ByteSource> previous = retrySource_;
  teardown();
  const int generation = openGeneration_;
  store(time_, point.time, Field::time);
  store(isRetrying_, true, Field::isRetrying);
  store(openError_, std::optional<std::string>{}, Field::openError);

  ++pendingWork_;
  const Task task = platform::async::spawn(
      mainActor_.executor(), [weak = weak_from_this(), hook, previous, point, generation]() -> Async<void> {
        co_await runRetry(weak, hook, previous, point, generation);
        if (const auto model = weak.lock()) --model->pendingWork_;
      });
  retryTask_ = task;
  std::function<void()> onCancel = [task] { task.cancel(); };
  co_await platform::async::withCancellationHandler(waitFor(task), std::move(onCancel));
}

Async<void> PlayerModel::runRetry(std::weak_ptr<PlayerModel> weak, ReopenSource hook,
                                  std::shared_ptr<ByteSource> previous, RetryPoint point, int generation) {
  // Whether the model is still waiting for this retry; a later open or close moved the generation.
  const auto current = [&weak, generation]() -> std::shared_ptr<PlayerModel> {
    const auto model = weak.lock();
    return model && model->openGeneration_ == generation ? model : nullptr;
  };
  const auto fail = [&current] {
    if (const auto model = current()) {
      model->retryTask_.reset();
      model->store(model->isRetrying_, false, Field::isRetrying);
      model->store(model->openError_, std::optional<std::string>(reconnectText), Field::openError);
    }
  };
  if (!weak.lock()) co_return;

  std::shared_ptr<ByteSource> source;
  if (hook) {
    auto reopened = co_await hook(point.time);
    if (reopened) source = std::move(*reopened);
  } else if (const auto* http = dynamic_cast<const HTTPByteSource*>(previous.get())) {
    auto reopened = co_await http->reopen();
    if (reopened) source = std::move(*reopened);
  }
  if (!source || platform::async::isCancelled()) co_return fail();
  PlayerEngineFactory* engines = nullptr;
  if (const auto model = current()) engines = model->environment_.engines;
  if (!engines) co_return;

  auto prepared = co_await engines->prepare(source, point.audio);
  if (!prepared || platform::async::isCancelled()) co_return fail();
  const auto model = current();
  if (!model) co_return;
  model->assign(model->retrySource_, source, Field::retrySource);
  auto made = (*prepared)->make();
  if (!made) co_return fail();

  model->install(std::move(*made), point.time, point.playing);
  model->store(model->openPosition_, point.openPosition, Field::openPosition);
  model->store(model->maxWatched_, point.maxWatched, Field::maxWatched);
  model->store(model->watchedSeconds_, point.watchedSeconds, Field::watchedSeconds);
  model->store(model->reachedEnd_, point.reachedEnd, Field::reachedEnd);
  if (model->onSourceReopened_) {
    const SourceReopened reopened = model->onSourceReopened_;
    reopened(source);
  }
  model->restoreChoices(point.choices, point.revision);
  model->store(model->retryPoint_, std::optional<RetryPoint>{}, Field::retryPoint);
  model->store(model->isRetrying_, false, Field::isRetrying);
  model->retryTask_.reset();
}

}  // namespace tamsel::player
