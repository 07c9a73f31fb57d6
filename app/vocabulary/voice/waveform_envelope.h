#pragma once
// WaveformEnvelope: the smallest and largest sample of each column's bucket and the list's peak, as
// the waveform views draw a take. Envelopes are cached per process (at most 512; the cache is emptied
// when it is full) by the identity of the immutable sample buffer, its count, the column count and 8
// probe samples. The buffer's identity is a weak reference that dies with it, so a later buffer that
// reuses the same memory never finds the old envelope.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tamsel::app::vocabulary {

// Samples shared by the views that draw them; never changed once made.
using SampleBuffer = std::shared_ptr<const std::vector<float>>;

struct WaveformEnvelope {
  static constexpr std::size_t cacheLimit = 512;

  std::vector<float> min;  // per column, never above 0
  std::vector<float> max;  // per column, never below 0
  float peak = 0.05f;      // the largest absolute sample, at least 0.05

  // The cached envelope of a non-empty buffer in `columns` (at least 1) columns; any thread.
  static std::shared_ptr<const WaveformEnvelope> of(const SampleBuffer& samples, std::int64_t columns);
  // Buckets of n / columns samples (at least 1) starting at ⌊n·i / columns⌋; samples between one bucket's
  // end and the next one's start are not looked at.
  static WaveformEnvelope compute(std::span<const float> samples, std::int64_t columns);
  // Entries in the process's cache (for tests of its bound).
  static std::size_t cachedCount();
};

}  // namespace tamsel::app::vocabulary
