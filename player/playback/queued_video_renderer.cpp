#include "player/playback/queued_video_renderer.h"

#include <algorithm>

namespace tamsel::player {

namespace {

double secondsOf(const VideoFrame& frame) { return frame.pts ? frame.pts->seconds() : 0; }

}  // namespace

QueuedVideoRenderer::QueuedVideoRenderer(std::shared_ptr<platform::RenderSynchronizer> synchronizer,
                                         platform::Clock& clock, FrameSink sink)
    : synchronizer_(std::move(synchronizer)), clock_(clock), sink_(std::move(sink)) {}

std::shared_ptr<QueuedVideoRenderer> QueuedVideoRenderer::make(std::shared_ptr<platform::RenderSynchronizer> synchronizer,
                                                               platform::Clock& clock, FrameSink sink) {
  std::shared_ptr<QueuedVideoRenderer> renderer(new QueuedVideoRenderer(std::move(synchronizer), clock, std::move(sink)));
  renderer->schedule();
  return renderer;
}

QueuedVideoRenderer::~QueuedVideoRenderer() = default;  // a pending wake finds the renderer gone

void QueuedVideoRenderer::schedule() {
  std::weak_ptr<QueuedVideoRenderer> weak = weak_from_this();
  clock_.wakeAt(clock_.now() + platform::Clock::durationOf(checkInterval), [weak] {
    if (auto renderer = weak.lock()) {
      renderer->present();
      renderer->schedule();
    }
  });
}

std::function<void()> QueuedVideoRenderer::wantedLocked() { return request_.callIf(frames_.size() < capacity); }

bool QueuedVideoRenderer::isReadyForMoreMediaData() const {
  std::lock_guard lock(lock_);
  return frames_.size() < capacity;
}

void QueuedVideoRenderer::enqueue(Sample sample) {
  auto* frame = std::get_if<VideoFrame>(&sample.ready);
  if (frame == nullptr || sample.hidden) return;
  {
    std::lock_guard lock(lock_);
    const auto at = std::ranges::upper_bound(frames_, secondsOf(*frame), {}, secondsOf);
    frames_.insert(at, std::move(*frame));
  }
  present();
}

void QueuedVideoRenderer::requestMediaDataWhenReady(const platform::SerialQueue& queue, std::function<void()> wanted) {
  request_.start(lock_, queue, std::move(wanted), [this] { return frames_.size() < capacity; });
}

void QueuedVideoRenderer::stopRequestingMediaData() { request_.stop(lock_); }

void QueuedVideoRenderer::flush() {
  std::function<void()> wanted;
  {
    std::lock_guard lock(lock_);
    frames_.clear();
    showNext_ = true;
    wanted = wantedLocked();
  }
  if (wanted) wanted();
}

void QueuedVideoRenderer::present() {
  std::optional<VideoFrame> due;
  std::function<void()> wanted;
  {
    std::lock_guard lock(lock_);
    if (frames_.empty()) return;  // nothing to show: the clock is not asked (it may ask the sound server)
    const double now = synchronizer_->currentTime();
    while (!frames_.empty() && (showNext_ || secondsOf(frames_.front()) <= now)) {
      due = std::move(frames_.front());
      frames_.pop_front();
      showNext_ = false;
    }
    if (!due) return;
    shown_ = due;
    wanted = wantedLocked();
  }
  if (sink_) sink_(*due);
  if (wanted) wanted();
}

std::size_t QueuedVideoRenderer::queued() const {
  std::lock_guard lock(lock_);
  return frames_.size();
}

std::optional<VideoFrame> QueuedVideoRenderer::displayedFrame() const {
  std::lock_guard lock(lock_);
  return shown_;
}

void QueuedVideoRenderer::setEvents(RendererEvents) {}

}  // namespace tamsel::player
