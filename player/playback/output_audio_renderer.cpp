#include "player/playback/output_audio_renderer.h"

#include <algorithm>
#include <cmath>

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
  if (!stream_) return std::nullopt;
  // One read of the output's position serves both answers (each read asks the sound server).
  const auto played = stream_->playedFrames();
  const auto time = timeAtLocked(played);
  if (!time || played < written_ || played == baseFrames_) return time;
  return std::nullopt;  // all played out: the sound has ended
}

std::optional<double> OutputAudioRenderer::playedTimeLocked() const {
  if (!stream_) return std::nullopt;
  return timeAtLocked(stream_->playedFrames());
}

std::optional<double> OutputAudioRenderer::timeAtLocked(std::int64_t played) const {
  if (!basePTS_ || !format_ || format_->rate < 1) return std::nullopt;
  return *basePTS_ + static_cast<double>(played - baseFrames_) * tempo_ / format_->rate;
}

void OutputAudioRenderer::writeLocked(const PCMBuffer& buffer, double from) {
  const double start = buffer.pts ? buffer.pts->seconds() : from;
  const auto skip = std::clamp<std::int64_t>(std::llround((from - start) * buffer.rate), 0, buffer.frames);
  const auto pcm = std::span(buffer.data).subspan(static_cast<std::size_t>(skip * buffer.channels));
  if (!stretch_) {
    if (stream_->write(pcm)) written_ += buffer.frames - skip;
    return;
  }
  auto stretched = stretch_->process(pcm);
  if (!stretched) return log_.error(description(stretched.error()));
  if (stream_->write(*stretched)) written_ += static_cast<std::int64_t>(stretched->size()) / buffer.channels;
}

void OutputAudioRenderer::retempoLocked(float rate) {
  const auto heard = playedTimeLocked();
  tempo_ = rate;
  stretch_.reset();
  if (rate != 1 && format_) {
    auto made = TimeStretch::make(pitch_, rate, format_->rate, format_->channels);
    if (made) stretch_ = std::move(*made);
    else log_.error(description(made.error()));
  }
  if (!stream_ || !heard) return;
  stream_->flush();
  written_ = baseFrames_ = stream_->playedFrames();
  basePTS_ = heard;
  for (const PCMBuffer& buffer : kept_) writeLocked(buffer, *heard);
}

bool OutputAudioRenderer::readyLocked() const {
  if (!stream_ || !format_ || format_->rate < 1) return true;
  return static_cast<double>(written_ - stream_->playedFrames()) < queuedSeconds * format_->rate;
}

std::function<void()> OutputAudioRenderer::wantedLocked() { return request_.callIf(readyLocked()); }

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
    auto opened = output_.openMediaStream({double(pcm->format->rate), pcm->format->channels}, "Playback", pcm->format->pulseChannelMap);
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
    kept_.clear();
    retempoLocked(tempo_);  // a time-pitch for the new format
  }
  if (!basePTS_) {
    basePTS_ = pcm->pts ? pcm->pts->seconds() : 0.0;
    baseFrames_ = written_;
  }
  const double from = pcm->pts ? pcm->pts->seconds() : *basePTS_;
  writeLocked(*pcm, from);
  // What has played out cannot be wanted again.
  if (const auto heard = playedTimeLocked())
    while (!kept_.empty() && kept_.front().pts && kept_.front().pts->seconds() + double(kept_.front().frames) / kept_.front().rate <= *heard)
      kept_.pop_front();
  kept_.push_back(std::move(*pcm));
}

void OutputAudioRenderer::follow() {
  const float rate = synchronizer_->rate();
  const bool run = rate > 0 && !synchronizer_->waitingForMedia();
  std::function<void()> wanted;
  {
    std::lock_guard lock(lock_);
    if (run && rate != tempo_) retempoLocked(rate);
    if (stream_ && run != playing_) {
      stream_->setPaused(!run);
      playing_ = run;
    }
    wanted = wantedLocked();
  }
  if (wanted) wanted();
}

void OutputAudioRenderer::requestMediaDataWhenReady(const platform::SerialQueue& queue, std::function<void()> wanted) {
  request_.start(lock_, queue, std::move(wanted), [this] { return readyLocked(); });
}

void OutputAudioRenderer::stopRequestingMediaData() { request_.stop(lock_); }

void OutputAudioRenderer::flush() {
  std::lock_guard lock(lock_);
  basePTS_.reset();
  kept_.clear();
  retempoLocked(tempo_);  // drops what the time-pitch holds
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
