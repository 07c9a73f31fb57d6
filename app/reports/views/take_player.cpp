#include "app/reports/views/take_player.h"

#include <atomic>

#include "platform/audio_file/audio_file.h"

namespace tamsel::app::reports_views {

// The two ends one playback waits for: the output's and the clock's.
struct TakePlayer::Ends {
  std::atomic<int> left{2};
};

TakePlayer::TakePlayer(Services services) : s_(std::move(services)), self_(std::make_shared<TakePlayer*>(this)) {}

TakePlayer::~TakePlayer() {
  self_.reset();
  if (stream_) stream_->stop();
}

void TakePlayer::toggle(const std::filesystem::path& audio) {
  if (playing_) {
    stop();
    return;
  }
  auto sound = platform::AudioFile::readAll(audio);
  if (!sound || sound->frames() == 0) {
    if (s_.alert) s_.alert();
    return;
  }
  const std::uint64_t generation = ++generation_;
  auto ends = std::make_shared<Ends>();
  std::weak_ptr<TakePlayer*> weak = self_;
  platform::MainQueue& main = s_.main;
  // Both callbacks may come from other threads; the end is applied on the main queue.
  auto arrive = [weak, generation, ends, &main](bool early) {
    if (!early && ends->left.fetch_sub(1) != 1) return;
    main.async([weak, generation] {
      if (auto self = weak.lock()) (*self)->ended(generation);
    });
  };
  auto stream = platform::play(s_.output, *sound, "Report take", [arrive](bool heard) { arrive(!heard); });
  if (!stream) {
    if (s_.alert) s_.alert();
    return;
  }
  if (stream_) stream_->stop();
  stream_ = std::move(*stream);
  s_.clock.wakeAt(s_.clock.now() + platform::Clock::durationOf(sound->duration()), [arrive] { arrive(false); });
  setPlaying(true);
}

void TakePlayer::stop() {
  ++generation_;  // a pending end belongs to the stopped playback
  if (stream_) stream_->stop();
  stream_.reset();
  setPlaying(false);
}

void TakePlayer::ended(std::uint64_t generation) {
  if (generation == generation_) setPlaying(false);
}

void TakePlayer::setPlaying(bool value) {
  if (playing_ == value) return;
  playing_ = value;
  changes_.tell(value);
}

}  // namespace tamsel::app::reports_views
