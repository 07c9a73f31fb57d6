// The model's transport: play and pause, seeks, frame steps, the hold-to-seek ramp, speed,
// volume, mute and picture scaling, on the output that is current: the local engine, or the system
// player while a video AirPlay session is active (a hand-off still preparing ends first).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "platform/async/sleep.h"
#include "player/model/player_model.h"

namespace tamsel::player {

using platform::async::Async;

std::optional<double> PlayerModel::duration() const { return engine_ ? engine_->duration() : std::nullopt; }

std::optional<double> PlayerModel::buffered() const {
  const auto length = duration();
  const auto read = engine_ ? engine_->bufferedThrough() : std::nullopt;
  // A packet may carry a time a little past the container's duration; the bar never draws past it.
  if (!length || !read || std::isnan(*read)) return std::nullopt;
  return std::clamp(*read, 0.0, *length);
}

bool PlayerModel::wantsPlaying() const {
  if (videoAirPlayPreparing_) return airPlayResume_;
  if (videoAirPlaySession_) return videoAirPlaySession_->playingIntent();
  if (engine_) return engine_->wantsPlaying();
  return retryPoint_ && retryPoint_->playing;
}

void PlayerModel::changeInterruption(const std::function<void(PlaybackInterruptionPolicy&)>& change) {
  change(playbackInterruption_);
  changes_.tell(Field::playbackInterruption);
}

void PlayerModel::countToggle(bool toPlaying) {
  store(toggles_, Toggle{toggles_.count + 1, toPlaying}, Field::toggles);
}

void PlayerModel::togglePlay() {
  const bool wanted = wantsPlaying();
  changeInterruption([wanted](PlaybackInterruptionPolicy& policy) {
    policy.resumeIntent = false;
    policy.routeLost = wanted;  // a pause is the user's and survives reinstalls
  });
  const bool target = !wanted;
  if (videoAirPlayPreparing_) {
    finishVideoAirPlay(true, target);
    return countToggle(target);
  }
  if (videoAirPlaySession_) {
    platform::cast::CastPlayer& player = videoAirPlaySession_->player();
    if (target) {
      player.playImmediately(speed_);
    } else {
      player.pause();
    }
    return countToggle(target);
  }
  if (!engine_) return;
  if (target) {
    engine_->play();
  } else {
    engine_->pause();
  }
  countToggle(target);
}

void PlayerModel::seek(double to, std::optional<bool> playing) {
  if (playing) {
    changeInterruption([play = *playing](PlaybackInterruptionPolicy& policy) {
      policy.resumeIntent = false;
      policy.routeLost = !play;
    });
  }
  if (videoAirPlayPreparing_) finishVideoAirPlay(true, std::nullopt);
  if (videoAirPlaySession_) return airPlaySeek(to, playing);
  if (!engine_) return;
  double target = std::max(0.0, to);
  if (const auto length = engine_->duration()) target = std::min(target, *length);
  target = std::max(0.0, target);
  engine_->seek(target, playing);
  store(time_, target, Field::time);
  store(lastTick_, std::optional<double>{}, Field::lastTick);  // the jump is not watched time
  if (session_) session_->follow(target);
  if (secondarySession_) secondarySession_->follow(target);
}

void PlayerModel::seekBy(double seconds) { seek(time_ + seconds, std::nullopt); }

void PlayerModel::step(int frames) {
  changeInterruption([](PlaybackInterruptionPolicy& policy) {
    policy.resumeIntent = false;
    policy.routeLost = true;
  });
  if (!engine_) return;
  if (videoAirPlaySession_) {
    platform::cast::CastPlayer& player = videoAirPlaySession_->player();
    player.pause();
    return airPlaySeek(player.currentTime() + frames * engine_->frameDuration().value_or(1.0 / 24.0), false);
  }
  if (engine_->isPlaying()) engine_->pause();
  const double frame = engine_->frameDuration().value_or(1.0 / 24.0);
  // A quarter frame past the frame's start, so that the frame shown is the one aimed at.
  seek(engine_->currentTime() + frames * frame + 0.25 * frame, std::nullopt);
}

void PlayerModel::beginRamp(bool forward) {
  if (!engine_ || rampTask_) return;
  store(rampWasPlaying_, isPlaying(), Field::rampWasPlaying);
  assign(rampTask_, std::optional<Task>(spawnWork([weak = weak_from_this(), forward]() -> Async<void> {
           static constexpr std::array<double, 3> rates{2, 4, 8};
           for (int pass = 0;; ++pass) {
             auto self = weak.lock();
             if (!self || platform::async::isCancelled() || !self->engine_) co_return;
             // Every 1.2 s (four passes) the next rate, from 2 up to 8.
             const double rate = (forward ? 1 : -1) * rates[std::min(pass / 4, 2)];
             self->store(self->rampRate_, rate, Field::rampRate);
             double position = self->engine_->currentTime() + rate * 0.3;
             if (const auto length = self->engine_->duration()) position = std::min(position, *length);
             self->seek(std::max(0.0, position), false);
             platform::Clock& clock = *self->environment_.clock;
             self.reset();
             (void)co_await platform::async::sleep(std::chrono::milliseconds(300), clock);
           }
         })),
         Field::rampTask);
}

void PlayerModel::endRamp() {
  if (!rampTask_) return;
  rampTask_->cancel();
  assign(rampTask_, std::optional<Task>{}, Field::rampTask);
  store(rampRate_, 0.0, Field::rampRate);
  if (rampWasPlaying_ && engine_) engine_->play();
}

void PlayerModel::setSpeed(float rate) {
  store(speed_, rate, Field::speed);
  if (engine_) engine_->setSpeed(rate);
  if (videoAirPlaySession_ && videoAirPlaySession_->state() == VideoAirPlaySession::State::ready &&
      videoAirPlaySession_->playingIntent()) {
    videoAirPlaySession_->player().playImmediately(rate);
  }
}

void PlayerModel::setVolume(float value) {
  const float clamped = value <= 0 ? 0.0F : std::min(value, 1.0F);
  store(volume_, clamped, Field::volume);
  if (engine_) engine_->setVolume(clamped);
  if (videoAirPlaySession_) videoAirPlaySession_->player().setVolume(clamped);
  if (environment_.defaults) {
    if (auto stored = environment_.defaults->set(static_cast<double>(clamped), "player.volume"); !stored) {
      log_.error("volume not stored: " + stored.error().description());
    }
  }
  if (isMuted_ && clamped > 0) toggleMute();
}

void PlayerModel::toggleMute() {
  isMuted_ = !isMuted_;
  changes_.tell(Field::isMuted);
  if (engine_) engine_->setMuted(isMuted_);
  if (videoAirPlaySession_) videoAirPlaySession_->player().setMuted(isMuted_);
}

void PlayerModel::setFilled(bool on) {
  store(filled_, on, Field::filled);
  if (engine_) engine_->applyFill(on);
}

}  // namespace tamsel::player
