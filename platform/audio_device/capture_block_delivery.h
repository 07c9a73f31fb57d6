#pragma once
// The render path shared by every capture stream: interleaved frames in, the chosen channel (or
// each channel) into planar buffers, one callback, the overrun count. Its buffers only grow, so
// after the first blocks of a size nothing is allocated.
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audio_device/audio_capture_stream.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

class CaptureBlockDelivery {
 public:
  // `sourceChannels` is the interleaved input's channel count; the options' channel must lie within it.
  // `clock` times the callback.
  CaptureBlockDelivery(int sourceChannels, double sampleRate, CaptureOptions options,
                       std::function<void(const AudioBlock&)> onBlock, Clock& clock);

  int deliveredChannels() const { return static_cast<int>(buffers_.size()); }
  // Splits `frames` interleaved frames and calls the callback with them.
  void deliver(const float* interleaved, std::size_t frames);
  void countOverrun() { overruns_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }

 private:
  int sourceChannels_;
  double sampleRate_;
  int firstChannel_;  // 0-based source channel of buffer 0
  std::function<void(const AudioBlock&)> onBlock_;
  Clock& clock_;
  std::vector<std::vector<float>> buffers_;
  std::vector<const float*> pointers_;
  std::atomic<std::uint64_t> overruns_{0};
};

}  // namespace tamsel::platform
