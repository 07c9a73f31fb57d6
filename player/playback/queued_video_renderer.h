#pragma once
// The video renderer: decoded pictures wait in presentation order, and the one due at the
// synchroniser's time goes to the frame sink (the view that paints it), checked every few
// milliseconds of the clock. After a flush the first picture is shown at once, so that a seek shows
// its picture while paused; the picture on screen stays through a flush. Decoding happens before
// the renderer, so it never loses what it holds and posts no events.
//
// Threads: any; the queue is under the renderer's lock; the frame sink and the feed's call for more
// run outside it, the sink on the clock's wake thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/os/clock.h"
#include "player/playback/media_data_request.h"
#include "player/playback/renderers.h"

namespace tamsel::player {

class QueuedVideoRenderer final : public VideoRenderer, public std::enable_shared_from_this<QueuedVideoRenderer> {
 public:
  using FrameSink = std::function<void(const VideoFrame&)>;
  static constexpr std::size_t capacity = 8;  // pictures held ahead of the clock
  static constexpr double checkInterval = 0.004;

  static std::shared_ptr<QueuedVideoRenderer> make(std::shared_ptr<platform::RenderSynchronizer> synchronizer,
                                                   platform::Clock& clock, FrameSink sink);
  ~QueuedVideoRenderer() override;

  bool isReadyForMoreMediaData() const override;
  void enqueue(Sample sample) override;
  void requestMediaDataWhenReady(const platform::SerialQueue& queue, std::function<void()> wanted) override;
  void stopRequestingMediaData() override;
  void flush() override;
  std::optional<VideoFrame> displayedFrame() const override;
  void setEvents(RendererEvents events) override;

  // Shows what is due now; the clock's wakes call it, tests may too.
  void present();
  std::size_t queued() const;

 private:
  QueuedVideoRenderer(std::shared_ptr<platform::RenderSynchronizer> synchronizer, platform::Clock& clock, FrameSink sink);
  void schedule();
  // Under the lock: the call for more media when the renderer has room, taken out to run once.
  std::function<void()> wantedLocked();

  std::shared_ptr<platform::RenderSynchronizer> synchronizer_;
  platform::Clock& clock_;
  const FrameSink sink_;
  mutable std::mutex lock_;
  std::deque<VideoFrame> frames_;  // by pts
  std::optional<VideoFrame> shown_;
  bool showNext_ = true;  // nothing shown since the last flush
  MediaDataRequest request_;
};

}  // namespace tamsel::player
