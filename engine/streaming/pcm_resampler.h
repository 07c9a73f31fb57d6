#pragma once
// PCMResampler: the streaming windowed-sinc resampler from 24 or 48 kHz to the recogniser's 16 kHz,
// across any number of appends. Each output sample is a raised-cosine windowed sinc over at most 65
// input samples (half-width 32, window reaching zero at 33), low-passed at 16000 / inRate of the input
// Nyquist band and divided by its weight sum, so the DC gain is exactly 1 even where the window is cut
// at the ends. An output is emitted once the full right half of its window has arrived, so about 33
// input samples wait for the next append or flush(). Appending in any block sizes gives the same output
// as one append.
//
// pcm16ToFloat: little-endian signed 16-bit samples to floats in −1 … 32767/32768.
#include <cstdint>
#include <span>
#include <vector>

namespace tamsel::engine {

class PCMResampler {
 public:
  static constexpr int64_t outRate = 16000;
  static constexpr int64_t halfWidth = 32;

  // Precondition: inRate is 24000 or 48000.
  explicit PCMResampler(int64_t inRate);

  // The 16 kHz samples that have become computable (possibly none).
  std::vector<float> append(std::span<const float> samples);
  // The rest of the output at the end of the stream (the window cut at the buffer's end); empties the buffer.
  std::vector<float> flush();

  int64_t inRate() const { return inRate_; }
  double cutoff() const { return cutoff_; }

 private:
  // One output at position p (in input samples, relative to the buffer's start).
  float sample(double p) const;

  int64_t inRate_;
  double cutoff_;           // fraction of the input Nyquist band
  std::vector<float> buf_;  // input not yet consumed
  int64_t num_ = 0;         // next output position in 1/16000 input samples, relative to buf_[0]
};

// Sample i is the little-endian int16 at bytes 2i, 2i + 1 divided by 32768; an odd trailing byte is ignored.
std::vector<float> pcm16ToFloat(std::span<const uint8_t> bytes);

}  // namespace tamsel::engine
