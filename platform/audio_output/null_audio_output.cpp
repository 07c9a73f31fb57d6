#include "platform/audio_output/null_audio_output.h"

#include <algorithm>
#include <chrono>

namespace tamsel::platform {

// What every stream of this output does with a write, a drain and a stop, with its owner's lock.
template <class Interface>
class Recorded : public Interface {
 public:
  Recorded(std::mutex& mutex, std::shared_ptr<NullAudioOutput::Played> played) : mutex_(mutex), played_(std::move(played)) {}
  ~Recorded() override { stopRecording(); }

  AudioFormat format() const override { return played_->format; }
  std::expected<void, AudioError> write(std::span<const float> interleaved) override {
    std::lock_guard lock(mutex_);
    if (played_->stopped) return {};
    wroteLocked(interleaved.size());
    played_->samples.insert(played_->samples.end(), interleaved.begin(), interleaved.end());
    played_->writes.push_back(interleaved.size());
    return {};
  }
  void drain(std::function<void(bool heard)> done) override {
    bool heard;
    {
      std::lock_guard lock(mutex_);
      ++played_->drains;
      heard = !played_->stopped;
    }
    if (done) done(heard);
  }
  void stop() override { stopRecording(); }

 protected:
  virtual void wroteLocked(std::size_t) {}
  void stopRecording() {
    std::lock_guard lock(mutex_);
    played_->stopped = true;
  }
  std::mutex& mutex_;
  std::shared_ptr<NullAudioOutput::Played> played_;
};

class NullAudioOutput::Stream final : public Recorded<PlaybackStream> {
 public:
  using Recorded::Recorded;
};

// Frames play from an anchor at the stream's rate, never past what was written.
class NullAudioOutput::Media final : public Recorded<MediaStream> {
 public:
  Media(NullAudioOutput& owner, std::shared_ptr<Played> played, Clock& clock)
      : Recorded(owner.mutex_, std::move(played)), clock_(clock) {}

  std::int64_t playedFrames() const override {
    std::lock_guard lock(mutex_);
    return playedLocked(clock_.now());
  }
  void setPaused(bool paused) override {
    std::lock_guard lock(mutex_);
    reanchorLocked();
    paused_ = paused;
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    reanchorLocked();
    written_ = anchorFrames_;
    ++played_->flushes;
  }
  void setVolume(float volume) override {
    std::lock_guard lock(mutex_);
    played_->volume = volume;
  }
  void setMuted(bool muted) override {
    std::lock_guard lock(mutex_);
    played_->muted = muted;
  }

 private:
  void wroteLocked(std::size_t samples) override {
    reanchorLocked();  // a stream that ran dry goes on from where it stopped
    written_ += static_cast<std::int64_t>(samples) / std::max(1, played_->format.channels);
  }
  std::int64_t playedLocked(Clock::Instant now) const {
    if (paused_ || played_->stopped) return anchorFrames_;
    const double elapsed = std::chrono::duration<double>(now - anchorHost_).count();
    const auto frames = anchorFrames_ + static_cast<std::int64_t>(elapsed * played_->format.sampleRate);
    return std::min(frames, written_);
  }
  void reanchorLocked() {
    const auto now = clock_.now();
    anchorFrames_ = playedLocked(now);
    anchorHost_ = now;
  }

  Clock& clock_;
  bool paused_ = true;
  std::int64_t written_ = 0;
  std::int64_t anchorFrames_ = 0;
  Clock::Instant anchorHost_{};
};

NullAudioOutput::~NullAudioOutput() = default;

std::expected<std::unique_ptr<PlaybackStream>, AudioError> NullAudioOutput::openStream(AudioFormat format,
                                                                                       const std::string& name) {
  auto played = std::make_shared<Played>(Played{name, format});
  {
    std::lock_guard lock(mutex_);
    played_.push_back(played);
  }
  return std::make_unique<Stream>(mutex_, std::move(played));
}

std::expected<std::unique_ptr<MediaStream>, AudioError> NullAudioOutput::openMediaStream(
    AudioFormat format, const std::string& name, const std::vector<std::string>& channelMap) {
  if (!channelMap.empty() && static_cast<int>(channelMap.size()) != format.channels)
    return std::unexpected(AudioError{"play " + name, "the channel map does not match the channels"});
  auto played = std::make_shared<Played>(Played{name, format});
  played->channelMap = channelMap;
  {
    std::lock_guard lock(mutex_);
    played_.push_back(played);
  }
  return std::make_unique<Media>(*this, std::move(played), clock_);
}

AudioOutput::Watch NullAudioOutput::onDefaultOutputChanged(std::function<void()> changed) {
  auto watch = std::make_shared<std::function<void()>>(std::move(changed));
  std::lock_guard lock(mutex_);
  watches_.push_back(watch);
  return watch;
}

void NullAudioOutput::changeDefaultOutput() {
  std::vector<std::shared_ptr<std::function<void()>>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& watch : watches_)
      if (auto held = watch.lock()) live.push_back(std::move(held));
  }
  for (const auto& watch : live) (*watch)();
}

std::vector<NullAudioOutput::Played> NullAudioOutput::played() const {
  std::lock_guard lock(mutex_);
  std::vector<Played> copy;
  for (const auto& played : played_) copy.push_back(*played);
  return copy;
}

}  // namespace tamsel::platform
