#pragma once
// On Linux: the stop flag of the HLS repackager that serves local titles to a UPnP renderer.
// RepackagerCancellation: the local repackager's stop flag, shared by its worker, source, sinks and
// muxers. Once stopped it stays stopped; stop() may come from any thread.
#include <mutex>

namespace tamsel::player {

class RepackagerCancellation {
 public:
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
};

}  // namespace tamsel::player
