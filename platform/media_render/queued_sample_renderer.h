#pragma once
// What a renderer that takes samples through a queue offers the code that feeds it: readiness, an
// enqueue, a one-shot "call me when you want more" on a serial queue, and a flush of what it holds
// unshown or unplayed. `Buffer` is the renderer's sample type.
#include <functional>

#include "platform/async/serial_queue.h"

namespace tamsel::platform {

template <class Buffer>
class QueuedSampleRenderer {
 public:
  virtual ~QueuedSampleRenderer() = default;
  virtual bool isReadyForMoreMediaData() const = 0;
  virtual void enqueue(Buffer buffer) = 0;
  // `wanted` runs on `queue`, repeatedly while it wants more, until stopRequestingMediaData().
  virtual void requestMediaDataWhenReady(const SerialQueue& queue, std::function<void()> wanted) = 0;
  virtual void stopRequestingMediaData() = 0;
  virtual void flush() = 0;
};

}  // namespace tamsel::platform
