#include "app/vocabulary/voice/sample_player.h"

#include <cmath>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"

namespace tamsel::app::vocabulary {

using platform::async::Async;

void SamplePlayer::play(std::span<const float> samples, double sampleRate) {
  stop();
  if (samples.empty() || !(sampleRate > 0) || !std::isfinite(sampleRate)) return;
  const platform::AudioData sound{{.sampleRate = sampleRate, .channels = 1}, {samples.begin(), samples.end()}};
  auto stream = platform::play(environment_.output, sound, "Sample", [](bool) {});
  if (!stream) return;
  stream_ = std::move(*stream);
  setPlaying(true);
  const auto wait = std::chrono::duration_cast<platform::Clock::Duration>(
                        std::chrono::duration<double>(static_cast<double>(samples.size()) / sampleRate)) +
                    tail;
  platform::Clock& clock = environment_.clock;
  // The task may outlive a stopped playback: a cancelled wait touches nothing, and `alive` guards
  // the player's own end.
  endTask_ = platform::async::spawn(environment_.main, [this, alive = alive_, wait, &clock]() -> Async<void> {
    if (!co_await platform::async::sleep(wait, clock)) co_return;
    if (!*alive || platform::async::isCancelled()) co_return;
    finish();
  });
}

void SamplePlayer::stop() {
  if (endTask_) endTask_->cancel();
  if (stream_) stream_->stop();
  finish();
}

void SamplePlayer::finish() {
  endTask_.reset();
  stream_.reset();
  setPlaying(false);
}

void SamplePlayer::setPlaying(bool playing) {
  if (isPlaying_ == playing) return;
  isPlaying_ = playing;
  listeners_.tell();
}

}  // namespace tamsel::app::vocabulary
