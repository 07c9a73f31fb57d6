#include "app/vocabulary/voice/clip_player.h"

#include <algorithm>
#include <chrono>

#include "platform/async/sleep.h"
#include "platform/audio_file/audio_file.h"

namespace tamsel::app::vocabulary {

using platform::async::Async;

std::shared_ptr<ClipPlayer> ClipPlayer::make(Environment environment) {
  return std::shared_ptr<ClipPlayer>(new ClipPlayer(std::move(environment)));
}

double ClipPlayer::Playback::current(platform::Clock& clock) const {
  return start + std::chrono::duration<double>(clock.now() - startedAt).count();
}

void ClipPlayer::set(std::optional<std::filesystem::path> url, double progress) {
  if (url == url_ && progress == progress_) return;
  url_ = std::move(url);
  progress_ = progress;
  listeners_.tell();
}

void ClipPlayer::play(const std::filesystem::path& url, std::optional<Range> range) {
  if (ticker_) ticker_->cancel();
  playback_.reset();
  auto sound = platform::AudioFile::readAll(url);
  if (!sound || sound->format.channels <= 0 || sound->format.sampleRate <= 0) return;
  const double start = range ? std::max(0.0, range->first) : 0.0;
  const auto channels = static_cast<std::size_t>(sound->format.channels);
  const auto first = std::min(sound->samples.size(), static_cast<std::size_t>(start * sound->format.sampleRate) * channels);
  const platform::AudioData part{sound->format, std::vector<float>(sound->samples.begin() + static_cast<std::ptrdiff_t>(first), sound->samples.end())};
  auto stream = platform::play(environment_.output, part, "Take", [](bool) {});
  if (!stream) return;
  playback_ = Playback{.stream = std::move(*stream), .startedAt = environment_.clock.now(), .start = start, .duration = sound->duration()};
  set(url, 0);
  startTicker(range ? std::optional<double>(range->second) : std::nullopt);
}

void ClipPlayer::stop() {
  if (ticker_) ticker_->cancel();
  playback_.reset();
  set(std::nullopt, 0);
}

std::optional<double> ClipPlayer::progress(const std::optional<std::filesystem::path>& url) const {
  if (!url || url != url_) return std::nullopt;
  return progress_;
}

void ClipPlayer::startTicker(std::optional<double> upper) {
  const std::uint64_t generation = ++tickerGeneration_;
  std::weak_ptr<ClipPlayer> weak = weak_from_this();
  platform::Clock& clock = environment_.clock;
  ticker_ = platform::async::spawn(environment_.main, [weak, generation, upper, &clock]() -> Async<void> {
    while (!platform::async::isCancelled()) {
      auto self = weak.lock();
      if (!self || !self->playback_) break;
      const double now = self->playback_->current(clock);
      if (now >= self->playback_->duration) break;  // played out
      if (upper && now >= *upper) {
        self->playback_.reset();
        break;
      }
      self->set(self->url_, self->playback_->duration > 0 ? now / self->playback_->duration : 0);
      self.reset();
      if (!co_await platform::async::sleep(std::chrono::milliseconds(16), clock)) break;
    }
    // Only the ticker still held clears: one a later play replaced leaves the new clip alone.
    if (auto self = weak.lock(); self && self->tickerGeneration_ == generation) self->set(std::nullopt, 0);
  });
}

}  // namespace tamsel::app::vocabulary
