#include "platform/audio_output/null_audio_output.h"

namespace tamsel::platform {

class NullAudioOutput::Stream final : public PlaybackStream {
 public:
  Stream(NullAudioOutput& owner, std::shared_ptr<Played> played) : owner_(owner), played_(std::move(played)) {}
  ~Stream() override { stop(); }

  AudioFormat format() const override { return played_->format; }
  std::expected<void, AudioError> write(std::span<const float> interleaved) override {
    std::lock_guard lock(owner_.mutex_);
    if (played_->stopped) return {};
    played_->samples.insert(played_->samples.end(), interleaved.begin(), interleaved.end());
    played_->writes.push_back(interleaved.size());
    return {};
  }
  void drain(std::function<void(bool heard)> done) override {
    bool heard;
    {
      std::lock_guard lock(owner_.mutex_);
      ++played_->drains;
      heard = !played_->stopped;
    }
    if (done) done(heard);
  }
  void stop() override {
    std::lock_guard lock(owner_.mutex_);
    played_->stopped = true;
  }

 private:
  NullAudioOutput& owner_;
  std::shared_ptr<Played> played_;
};

std::expected<std::unique_ptr<PlaybackStream>, AudioError> NullAudioOutput::openStream(AudioFormat format,
                                                                                       const std::string& name) {
  auto played = std::make_shared<Played>(Played{name, format, {}, {}, 0, false});
  {
    std::lock_guard lock(mutex_);
    played_.push_back(played);
  }
  return std::make_unique<Stream>(*this, std::move(played));
}

std::vector<NullAudioOutput::Played> NullAudioOutput::played() const {
  std::lock_guard lock(mutex_);
  std::vector<Played> copy;
  for (const auto& played : played_) copy.push_back(*played);
  return copy;
}

}  // namespace tamsel::platform
