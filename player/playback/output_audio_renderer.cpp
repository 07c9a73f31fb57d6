#include "player/playback/output_audio_renderer.h"

namespace tamsel::player {

OutputAudioRenderer::OutputAudioRenderer(platform::AudioOutput& output,
                                         std::shared_ptr<platform::RenderSynchronizer> synchronizer,
                                         platform::Clock& clock)
    : output_(output), synchronizer_(std::move(synchronizer)), clock_(clock) {}

std::shared_ptr<OutputAudioRenderer> OutputAudioRenderer::make(platform::AudioOutput& output,
                                                               std::shared_ptr<platform::RenderSynchronizer> synchronizer,
                                                               platform::Clock& clock) {
  std::shared_ptr<OutputAudioRenderer> renderer(new OutputAudioRenderer(output, synchronizer, clock));
  std::weak_ptr<OutputAudioRenderer> weak = renderer;
  renderer->watch_ = output.onDefaultOutputChanged([weak] {
    if (auto held = weak.lock()) held->outputChanged();
  });
  synchronizer->setTimeSource([weak]() -> std::optional<double> {
    auto held = weak.lock();
    return held ? held->playedTime() : std::nullopt;
  });
  renderer->schedule();
  return renderer;
}

OutputAudioRenderer::~OutputAudioRenderer() {
  watch_.reset();
  std::unique_ptr<platform::MediaStream> stream;
  {
    std::lock_guard lock(lock_);
    stream = std::move(stream_);
  }
  if (stream) stream->stop();
}

void OutputAudioRenderer::schedule() {
  std::weak_ptr<OutputAudioRenderer> weak = weak_from_this();
  clock_.wakeAt(clock_.now() + platform::Clock::durationOf(checkInterval), [weak] {
    if (auto renderer = weak.lock()) {
      renderer->follow();
      renderer->schedule();
    }
  });
}

std::optional<double> OutputAudioRenderer::playedTime() const {
  std::lock_guard lock(lock_);
  if (!stream_ || !basePTS_ || !format_ || format_->rate < 1) return std::nullopt;
  const std::int64_t played = stream_->playedFrames();
  if (played >= written_ && played > baseFrames_) return std::nullopt;  // all played out: the sound has ended
  return *basePTS_ + static_cast<double>(played - baseFrames_) / format_->rate;
}

bool OutputAudioRenderer::readyLocked() const {
  if (!stream_ || !format_ || format_->rate < 1) return true;
  return static_cast<double>(written_ - stream_->playedFrames()) < queuedSeconds * format_->rate;
}

std::function<void()> OutputAudioRenderer::wantedLocked() {
  if (!wanted_ || !readyLocked()) return nullptr;
  return [queue = *wantedQueue_, wanted = wanted_] { queue.async(wanted); };
}

bool OutputAudioRenderer::isReadyForMoreMediaData() const {
  std::lock_guard lock(lock_);
  return readyLocked();
}

void OutputAudioRenderer::enqueue(Sample sample) {
  auto* pcm = std::get_if<PCMBuffer>(&sample.ready);
  if (pcm == nullptr || pcm->frames < 1 || !pcm->format) return;
  std::unique_ptr<platform::MediaStream> old;
  std::lock_guard lock(lock_);
  if (!stream_ || !format_ || *format_ != *pcm->format) {
    old = std::move(stream_);
    auto opened = output_.openMediaStream({pcm->format->rate, pcm->format->channels}, "Playback", pcm->format->pulseChannelMap);
    if (!opened) {
      log_.error(opened.error().description());
      return;
    }
    stream_ = std::move(*opened);
    stream_->setVolume(volume_);
    stream_->setMuted(muted_);
    format_ = pcm->format;
    written_ = baseFrames_ = 0;
    basePTS_.reset();
    playing_ = false;
  }
  if (!basePTS_) {
    basePTS_ = pcm->pts ? pcm->pts->seconds() : 0.0;
    baseFrames_ = written_;
  }
  if (stream_->write(pcm->data)) written_ += pcm->frames;
}

void OutputAudioRenderer::follow() {
  const bool run = synchronizer_->rate() == 1 && !synchronizer_->waitingForMedia();
  std::function<void()> wanted;
  {
    std::lock_guard lock(lock_);
    if (stream_ && run != playing_) {
      stream_->setPaused(!run);
      playing_ = run;
    }
    wanted = wantedLocked();
  }
  if (wanted) wanted();
}

void OutputAudioRenderer::requestMediaDataWhenReady(const platform::SerialQueue& queue, std::function<void()> wanted) {
  std::function<void()> now;
  {
    std::lock_guard lock(lock_);
    wantedQueue_.emplace(queue);
    wanted_ = std::move(wanted);
    now = wantedLocked();
  }
  if (now) now();
}

void OutputAudioRenderer::stopRequestingMediaData() {
  std::lock_guard lock(lock_);
  wanted_ = nullptr;
}

void OutputAudioRenderer::flush() {
  std::lock_guard lock(lock_);
  basePTS_.reset();
  if (!stream_) return;
  stream_->flush();
  written_ = stream_->playedFrames();  // what was dropped was never played
}

float OutputAudioRenderer::volume() const {
  std::lock_guard lock(lock_);
  return volume_;
}

void OutputAudioRenderer::setVolume(float volume) {
  std::lock_guard lock(lock_);
  volume_ = volume;
  if (stream_) stream_->setVolume(volume);
}

bool OutputAudioRenderer::isMuted() const {
  std::lock_guard lock(lock_);
  return muted_;
}

void OutputAudioRenderer::setMuted(bool muted) {
  std::lock_guard lock(lock_);
  muted_ = muted;
  if (stream_) stream_->setMuted(muted);
}

void OutputAudioRenderer::setTimePitch(TimePitch pitch) {
  std::lock_guard lock(lock_);
  pitch_ = pitch;
}

void OutputAudioRenderer::setEvents(RendererEvents events) {
  std::lock_guard lock(eventsLock_);
  events_ = std::move(events);
}

void OutputAudioRenderer::outputChanged() {
  std::lock_guard lock(eventsLock_);
  if (events_) events_({RendererEvent::Kind::audioOutputChanged});
}

}  // namespace tamsel::player
