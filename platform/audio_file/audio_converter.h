#pragma once
// Streaming sample-rate conversion of one mono float stream (libsoxr, its default quality: high,
// linear phase). One converter per stream: the filter state is kept from call to call, so blocks of
// any size join without a seam. The filter's delay is paid once, as silence at the start, so that
// after every call the output so far has exactly floor(n * targetRate / sourceRate) samples for the
// n input samples so far; a caller can count delivered samples from input counts alone.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tamsel::platform {

class AudioConverter {
 public:
  // Both rates must be positive. Equal rates copy the input through unchanged.
  explicit AudioConverter(double sourceRate, double targetRate = 16000);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  // Converts one block; `output` is replaced by the block's converted samples (its storage is reused,
  // so a caller that keeps one vector allocates only when a block needs more room than before).
  void convert(std::span<const float> input, std::vector<float>& output);
  std::vector<float> convert(std::span<const float> input);

  double sourceRate() const { return sourceRate_; }
  double targetRate() const { return targetRate_; }
  // Output samples of silence that lead the converted signal (0 for equal rates).
  std::int64_t latency() const { return latency_; }
  // The filter engine libsoxr picked for this machine ("cr32s": single precision with SIMD), or
  // "copy" for equal rates; benchmarks print it.
  const char* engine() const;

 private:
  struct Soxr;
  double sourceRate_;
  double targetRate_;
  std::unique_ptr<Soxr> soxr_;
  std::int64_t latency_ = 0;
  std::int64_t inputSoFar_ = 0;
  std::int64_t outputSoFar_ = 0;
  std::vector<float> pending_;  // converted samples held back so that the totals stay exact
  std::vector<float> scratch_;
};

}  // namespace tamsel::platform
