#include "platform/cast/cast_player_memory.h"

#include <utility>

namespace tamsel::platform::cast {

bool MemoryCastPlayer::release() {
  if (!held_) return false;
  endHeld(held_->step, true);
  return true;
}

void MemoryCastPlayer::endHeld(Hold step, bool released) {
  if (!held_ || held_->step != step) return;
  auto continuation = std::move(held_->continuation);
  held_.reset();
  continuation.resume(released);
}

async::Async<bool> MemoryCastPlayer::waitIfHeld(Hold step) {
  if (hold != step) co_return true;
  hold = Hold::none;
  auto begin = [this, step](async::CheckedContinuation<bool> continuation) {
    held_.emplace(Held{step, std::move(continuation)});
  };
  auto resumed = async::withCheckedContinuation<bool>(std::move(begin));
  const bool released = co_await resumed;
  co_return released;
}

void MemoryCastPlayer::pause() {
  ++pauses;
  paused_ = true;
}

void MemoryCastPlayer::playImmediately(float rate) {
  plays.push_back(rate);
  paused_ = false;
}

CastTimeControl MemoryCastPlayer::timeControlStatus() const {
  if (paused_) return CastTimeControl::paused;
  return waiting ? CastTimeControl::waitingToPlay : CastTimeControl::playing;
}

void MemoryCastPlayer::playToEnd() {
  paused_ = true;
  itemEnded();
}

async::Async<bool> MemoryCastPlayer::seek(double seconds) {
  seeks.push_back(seconds);
  auto wait = waitIfHeld(Hold::seek);
  const bool released = co_await std::move(wait);
  if (!released) co_return false;
  if (script.seekFinishes) mediaTime = seconds;
  co_return script.seekFinishes;
}

void MemoryCastPlayer::createAsset(const std::string& url) {
  assets.push_back(url);
  statusReads_ = 0;
  displayReads_ = 0;
}

async::Async<std::expected<bool, CastError>> MemoryCastPlayer::loadPlayable() {
  auto wait = waitIfHeld(Hold::playable);
  const bool released = co_await std::move(wait);
  if (!released) co_return std::unexpected(CastError{"loading cancelled"});
  if (script.loadError) co_return std::unexpected(*script.loadError);
  co_return script.playable;
}

async::Async<std::expected<double, CastError>> MemoryCastPlayer::loadDuration() {
  if (script.loadError) co_return std::unexpected(*script.loadError);
  co_return script.duration;
}

async::Async<std::expected<std::size_t, CastError>> MemoryCastPlayer::loadVideoTrackCount() {
  if (script.loadError) co_return std::unexpected(*script.loadError);
  co_return script.videoTracks;
}

async::Async<std::expected<std::optional<std::vector<CastRendition>>, CastError>> MemoryCastPlayer::loadLegibleGroup() {
  if (script.loadError) co_return std::unexpected(*script.loadError);
  co_return script.legible;
}

void MemoryCastPlayer::cancelLoading() {
  ++loadingCancels;
  endHeld(Hold::playable, false);
}

void MemoryCastPlayer::attachItem() { hasItem_ = true; }

void MemoryCastPlayer::clearItem() {
  hasItem_ = false;
  selection.reset();
}

CastItemStatus MemoryCastPlayer::itemStatus() const {
  if (!hasItem_) return CastItemStatus::unknown;
  if (statusReads_ < script.statusReadsUntilReady) {
    ++statusReads_;
    return CastItemStatus::unknown;
  }
  return script.settledStatus;
}

void MemoryCastPlayer::cancelPendingSeeks() {
  ++seekCancels;
  endHeld(Hold::seek, false);
}

void MemoryCastPlayer::attachLayer(double, double) {
  layerAttached = true;
  displayReads_ = 0;
}

bool MemoryCastPlayer::layerReadyForDisplay() const {
  if (!layerAttached || !script.displays) return false;
  if (displayReads_ < script.displayReadsUntilReady) {
    ++displayReads_;
    return false;
  }
  return true;
}

}  // namespace tamsel::platform::cast
