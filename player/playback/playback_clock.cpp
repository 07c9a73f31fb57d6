#include "player/playback/playback_clock.h"

namespace tamsel::player {

PlaybackClock::PlaybackClock(platform::RenderSynchronizer& synchronizer, bool hasVideo, bool hasAudio,
                             platform::MainQueue& mainQueue)
    : synchronizer_(synchronizer), hasVideo_(hasVideo), hasAudio_(hasAudio), mainQueue_(mainQueue) {}

void PlaybackClock::setLocked(PlaybackEngineState state, std::optional<int> generation) {
  if (generation && *generation != generation_) return;
  if (terminalFailure_ && state.kind != PlaybackEngineState::Kind::failed) return;
  if (state == state_) return;
  state_ = state;
  if (onStateChange_) mainQueue_.async([observer = onStateChange_, state = std::move(state)] { observer(state); });
}

void PlaybackClock::checkReadyLocked() {
  const bool videoReady = !hasVideo_ || videoReady_ || videoEnded_;
  bool audioReady = !hasAudio_ || audioEnded_;
  if (!audioReady && audioUntil_) {
    const auto enough = target_.plus(prerollAudio.value, prerollAudio.timescale);
    audioReady = enough && *audioUntil_ >= *enough;
  }
  if (!prerolling_ || !videoReady || !audioReady) return;
  prerolling_ = false;
  synchronizer_.mediaReady();
  setLocked({resumeRate_ > 0 ? PlaybackEngineState::Kind::playing : PlaybackEngineState::Kind::paused}, generation_);
}

void PlaybackClock::begin(int generation, MediaTime target, std::optional<bool> playing) {
  {
    std::lock_guard lock(lock_);
    generation_ = generation;
    terminalFailure_ = false;
    target_ = target;
    resumeRate_ = playing.value_or(resumeRate_ > 0) ? speed_ : 0.0f;
    prerolling_ = true;
    videoReady_ = videoEnded_ = audioEnded_ = false;
    audioUntil_.reset();
  }
  synchronizer_.waitForMedia();
  synchronizer_.setRate(0, target.seconds());
  std::lock_guard lock(lock_);
  setLocked({PlaybackEngineState::Kind::buffering}, generation);
}

void PlaybackClock::setRate(float rate) {
  std::lock_guard lock(lock_);
  resumeRate_ = rate;
  if (terminalFailure_) return;
  synchronizer_.setRate(rate);
  if (!prerolling_) setLocked({rate > 0 ? PlaybackEngineState::Kind::playing : PlaybackEngineState::Kind::paused}, generation_);
}

void PlaybackClock::videoEnqueued(bool displayable, int generation) {
  std::lock_guard lock(lock_);
  if (generation != generation_ || terminalFailure_) return;
  videoReady_ = videoReady_ || displayable;
  checkReadyLocked();
}

void PlaybackClock::audioEnqueued(std::optional<MediaTime> until, int generation) {
  std::lock_guard lock(lock_);
  if (generation != generation_ || terminalFailure_) return;
  if (until && (!audioUntil_ || *audioUntil_ < *until)) audioUntil_ = until;
  checkReadyLocked();
}

void PlaybackClock::streamEnded(bool video, int generation) {
  std::lock_guard lock(lock_);
  if (generation != generation_ || terminalFailure_) return;
  (video ? videoEnded_ : audioEnded_) = true;
  checkReadyLocked();
}

void PlaybackClock::failed(const std::string& what, std::optional<int> generation) {
  int failing = 0;
  {
    std::lock_guard lock(lock_);
    if (generation && *generation != generation_) return;
    terminalFailure_ = true;
    synchronizer_.setRate(0);
    failing = generation_;
  }
  log_.error(what);
  PlaybackEvents::send("ENGINE failed: " + what);
  std::lock_guard lock(lock_);
  setLocked(PlaybackEngineState::failed(what), failing);
}

void PlaybackClock::positioned(int generation) {
  std::lock_guard lock(lock_);
  if (generation != generation_ || terminalFailure_) return;
  synchronizer_.setRate(resumeRate_, target_.seconds());
}

bool PlaybackClock::streamsEnded() const {
  std::lock_guard lock(lock_);
  return !terminalFailure_ && !prerolling_ && (!hasVideo_ || videoEnded_) && (!hasAudio_ || audioEnded_);
}

float PlaybackClock::effectiveRate() const {
  std::lock_guard lock(lock_);
  return prerolling_ ? resumeRate_ : synchronizer_.rate();
}

void PlaybackClock::markEnded() {
  std::lock_guard lock(lock_);
  if (terminalFailure_) return;
  synchronizer_.setRate(0);
  setLocked({PlaybackEngineState::Kind::ended}, generation_);
}

void PlaybackClock::setOnStateChange(StateObserver observer) {
  std::lock_guard lock(lock_);
  onStateChange_ = std::move(observer);
}

void PlaybackClock::setTarget(MediaTime target) {
  std::lock_guard lock(lock_);
  target_ = target;
}

void PlaybackClock::want(bool playing) {
  std::lock_guard lock(lock_);
  resumeRate_ = playing ? speed_ : 0.0f;
}

float PlaybackClock::speed() const {
  std::lock_guard lock(lock_);
  return speed_;
}

void PlaybackClock::setSpeed(float speed) {
  std::lock_guard lock(lock_);
  speed_ = speed;
}

float PlaybackClock::resumeRate() const {
  std::lock_guard lock(lock_);
  return resumeRate_;
}

int PlaybackClock::generation() const {
  std::lock_guard lock(lock_);
  return generation_;
}

bool PlaybackClock::prerolling() const {
  std::lock_guard lock(lock_);
  return prerolling_;
}

bool PlaybackClock::terminalFailure() const {
  std::lock_guard lock(lock_);
  return terminalFailure_;
}

MediaTime PlaybackClock::target() const {
  std::lock_guard lock(lock_);
  return target_;
}

PlaybackEngineState PlaybackClock::state() const {
  std::lock_guard lock(lock_);
  return state_;
}

double PlaybackClock::currentTime() const {
  std::lock_guard lock(lock_);
  return prerolling_ ? target_.seconds() : synchronizer_.currentTime();
}

EngineSnapshot::Clock PlaybackClock::snapshot() const {
  std::lock_guard lock(lock_);
  return {generation_,  prerolling_, target_.seconds(), synchronizer_.rate(), videoReady_, videoEnded_,
          audioUntil_ ? std::optional(audioUntil_->seconds()) : std::nullopt, audioEnded_};
}

}  // namespace tamsel::player
