// Picture in picture's delegate answers and the model-facing object.
#include "player/model/picture_in_picture.h"

#include "platform/async/task.h"
#include "player/model/player_model.h"

namespace tamsel::player {

using platform::async::Async;
using Kind = PlaybackEngineState::Kind;

PictureInPictureSystem unsupportedPictureInPicture() {
  return [](const std::shared_ptr<PlayerEngine>&, std::shared_ptr<PlaybackShim>) {
    return std::unique_ptr<PictureInPictureController>{};
  };
}

std::shared_ptr<PictureInPicture> PictureInPicture::make(const std::shared_ptr<PlayerEngine>& engine,
                                                         std::weak_ptr<PlayerModel> model,
                                                         platform::async::MainActor& mainActor,
                                                         const PictureInPictureSystem& system) {
  std::shared_ptr<PictureInPicture> pip(new PictureInPicture(std::move(model)));
  pip->shim_ = std::make_shared<PlaybackShim>(mainActor);
  if (system) pip->controller_ = system(engine, pip->shim_);
  pip->shim_->owner_ = pip;
  return pip;
}

void PictureInPicture::toggle() {
  if (!controller_) return;
  if (controller_->isActive()) controller_->stop();
  else controller_->start();
}

double PictureInPicture::durationSeconds() const {
  const auto model = model_.lock();
  if (!model || !model->engine()) return 0;
  return model->engine()->duration().value_or(0);
}

void PictureInPicture::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  const auto model = model_.lock();
  if (model && model->pip_.get() == this) model->changes_.tell(PlayerModelField::pip);
}

void PictureInPicture::skip(double seconds) {
  if (const auto model = model_.lock()) model->seek(model->time() + seconds, std::nullopt);
}

// ---- the delegate

void PlaybackShim::setPlaying(bool playing) {
  platform::async::spawn(mainActor_.executor(), [self = shared_from_this(), playing]() -> Async<void> {
    const auto owner = self->owner_.lock();
    const auto model = owner ? owner->model_.lock() : nullptr;
    if (model && playing != (model->state().kind == Kind::playing)) model->togglePlay();
    co_return;
  });
}

PictureInPictureRange PlaybackShim::timeRangeForPlayback() {
  if (mainActor_.isCurrent()) {
    const auto owner = owner_.lock();
    const double duration = owner ? owner->durationSeconds() : 0;
    const std::scoped_lock hold(lock_);
    cachedDuration_ = duration;
    return {0, duration, 600};
  }
  const std::scoped_lock hold(lock_);
  return {0, cachedDuration_, 600};
}

bool PlaybackShim::isPlaybackPaused() {
  if (mainActor_.isCurrent()) {
    const auto owner = owner_.lock();
    const auto model = owner ? owner->model_.lock() : nullptr;
    const bool paused = !(model && model->state().kind == Kind::playing);
    const std::scoped_lock hold(lock_);
    cachedPaused_ = paused;
    return paused;
  }
  const std::scoped_lock hold(lock_);
  return cachedPaused_;
}

void PlaybackShim::skipByInterval(double seconds, std::function<void()> completion) {
  platform::async::spawn(mainActor_.executor(), [self = shared_from_this(), seconds, completion = std::move(completion)]() -> Async<void> {
    if (const auto owner = self->owner_.lock()) owner->skip(seconds);
    if (completion) completion();
    co_return;
  });
}

void PlaybackShim::setActive(bool active) {
  platform::async::spawn(mainActor_.executor(), [self = shared_from_this(), active]() -> Async<void> {
    if (const auto owner = self->owner_.lock()) owner->setActive(active);
    co_return;
  });
}

void PlaybackShim::didStart() {
  setActive(true);
  log_.info("pip started");
}

void PlaybackShim::didStop() {
  setActive(false);
  log_.info("pip stopped");
}

void PlaybackShim::failedToStart(const std::string& description) {
  setActive(false);
  log_.error("pip failed: " + description);
}

}  // namespace tamsel::player
