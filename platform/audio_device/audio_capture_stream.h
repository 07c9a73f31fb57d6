#pragma once
// A capture stream of one input device: a callback per block on the stream's render thread, each
// block one float buffer per delivered channel, at the device's own rate.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "platform/audio_device/audio_error.h"
#include "platform/audio_file/audio_format.h"

namespace tamsel::platform {

// One render call's audio: `frames` samples in each of the delivered channels.
struct AudioBlock {
  std::span<const float* const> channels;
  std::size_t frames = 0;
  std::span<const float> channel(std::size_t i) const { return {channels[i], frames}; }
  // The channels' mean sample by sample, as a sound server mixes to mono, into `into` (`frames` long).
  void mixToMono(float* into) const {
    if (channels.size() == 1) {
      std::copy_n(channels[0], frames, into);
      return;
    }
    const float scale = 1.0f / static_cast<float>(channels.size());
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (const float* samples : channels) sum += samples[i];
      into[i] = sum * scale;
    }
  }
};

struct CaptureOptions {
  // 1-based input channel to deliver alone; absent: every input channel, each its own buffer.
  std::optional<int> channel;
};

struct CaptureCallbacks {
  // On the render thread, once per block. It must not wait on a lock held for long, allocate or
  // log; a call that takes longer than its block lasts is counted as an overrun.
  std::function<void(const AudioBlock&)> onBlock;
  // Once, when the stream ends by itself: with the error that ended it (the server went away, the
  // device was removed), or without one when its source simply ended (a file played once).
  std::function<void(std::optional<AudioError>)> onEnd;
};

class AudioCaptureStream {
 public:
  virtual ~AudioCaptureStream() = default;  // stops first

  // The device's rate and the delivered channel count.
  virtual AudioFormat format() const = 0;
  // Starts delivery; answers once the stream runs or has failed. Starting a running stream does nothing.
  virtual std::expected<void, AudioError> start() = 0;
  // Stops delivery: no callback runs after it returns. Never call it from a callback.
  virtual void stop() = 0;
  // Blocks whose callback overran, and blocks the server dropped because the callback fell behind.
  virtual std::uint64_t overruns() const = 0;
};

}  // namespace tamsel::platform
