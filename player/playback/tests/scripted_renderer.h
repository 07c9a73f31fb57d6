#pragma once
// Test support: a renderer the test drives, recording what it took (PCM buffers by frame count,
// pictures as 1 each), ready until told otherwise.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/playback/sample_sink.h"

namespace tamsel::player::testing {

inline int sampleSize(const PCMBuffer& buffer) { return buffer.frames; }
inline int sampleSize(const VideoFrame&) { return 1; }

class ScriptedRenderer final : public SampleRenderer {
 public:
  bool isReadyForMoreMediaData() const override {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  void enqueue(Sample sample) override {
    std::lock_guard lock(mutex_);
    taken.push_back(std::visit([](const auto& ready) { return sampleSize(ready); }, sample.ready));
    if (readyFor_ > 0 && --readyFor_ == 0) ready_ = false;
  }
  void requestMediaDataWhenReady(const platform::SerialQueue& queue, std::function<void()> wanted) override {
    std::lock_guard lock(mutex_);
    queue_.emplace(queue);
    wanted_ = std::move(wanted);
    changed_.notify_all();
  }
  void stopRequestingMediaData() override {
    std::lock_guard lock(mutex_);
    wanted_ = nullptr;
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    ++flushes;
  }

  void setReady(bool ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
  }
  // Ready for `samples` more, then not.
  void setReadyFor(int samples) {
    std::lock_guard lock(mutex_);
    readyFor_ = samples;
  }
  // Waits until a sink asks to be called, then names the queue it asked on.
  std::string awaitRequest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return wanted_ != nullptr; });
    return queue_->label();
  }
  // The renderer wants more: ready, and the sink's call on its queue.
  void want() {
    std::lock_guard lock(mutex_);
    ready_ = true;
    queue_->async([wanted = wanted_] { wanted(); });
  }

  std::vector<int> taken;
  int flushes = 0;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = true;
  int readyFor_ = 0;
  std::optional<platform::SerialQueue> queue_;
  std::function<void()> wanted_;
};

}  // namespace tamsel::player::testing
