#pragma once
// Test support: renderers that keep in memory what the engine gives them, always ready, with a
// flush that can be held until the test lets it go (a seek that is being performed), and the
// events a real renderer would post.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "player/playback/renderers.h"

namespace tamsel::player::testing {

template <class Base>
class MemoryRenderer : public Base {
 public:
  bool isReadyForMoreMediaData() const override { return true; }
  void enqueue(Sample sample) override {
    std::lock_guard lock(mutex_);
    samples.push_back(std::move(sample));
  }
  void requestMediaDataWhenReady(const platform::SerialQueue& queue, std::function<void()> wanted) override {
    queue.async(std::move(wanted));
  }
  void stopRequestingMediaData() override {}
  void flush() override {
    std::unique_lock lock(mutex_);
    ++flushes;
    samples.clear();
    flushing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdFlushes_; });
    flushing_ = false;
  }
  void setEvents(RendererEvents events) override {
    std::lock_guard lock(eventsMutex_);
    events_ = std::move(events);
  }

  // Posts an event as the renderer's own thread would.
  void post(const RendererEvent& event) {
    std::lock_guard lock(eventsMutex_);
    if (events_) events_(event);
  }
  // From now on a flush waits until release(); waitForFlush() returns once one waits.
  void holdFlushes() {
    std::lock_guard lock(mutex_);
    holdFlushes_ = true;
  }
  void waitForFlush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return flushing_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    holdFlushes_ = false;
    changed_.notify_all();
  }
  template <class Read>
  auto read(Read reader) const {
    std::lock_guard lock(mutex_);
    return reader(samples);
  }

 protected:
  mutable std::mutex mutex_;
  std::vector<Sample> samples;
  int flushes = 0;

 private:
  std::condition_variable changed_;
  bool holdFlushes_ = false;
  bool flushing_ = false;
  std::mutex eventsMutex_;
  RendererEvents events_;
};

class MemoryVideoRenderer final : public MemoryRenderer<VideoRenderer> {
 public:
  std::optional<VideoFrame> displayedFrame() const override {
    std::lock_guard lock(mutex_);
    if (samples.empty()) return std::nullopt;
    return std::get<VideoFrame>(samples.back().ready);
  }
};

class MemoryAudioRenderer final : public MemoryRenderer<AudioRenderer> {
 public:
  float volume() const override { return volume_; }
  void setVolume(float volume) override { volume_ = volume; }
  bool isMuted() const override { return muted_; }
  void setMuted(bool muted) override { muted_ = muted; }
  void setTimePitch(TimePitch pitch) override { pitch_ = pitch; }
  TimePitch timePitch() const { return pitch_; }

 private:
  float volume_ = 1;
  bool muted_ = false;
  TimePitch pitch_ = TimePitch::varispeed;
};

}  // namespace tamsel::player::testing
