#pragma once
// MomentaryLoudness: the momentary loudness of one mono signal in LUFS, with the K-weighting
// pre-filter and 400 ms window of ITU-R BS.1770 (no gating, no channel weights). The value changes
// once per closed 100 ms block and covers the last four blocks (fewer before four have closed).
// It has no lock of its own: the capture engine feeds and reads it under its own lock.
#include <array>
#include <span>

namespace tamsel::app::capture {

class MomentaryLoudness {
 public:
  // One second-order section, transposed direct form II, a0 normalised to 1.
  struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double step(double x) {
      const double y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      return y;
    }
  };
  struct KWeighting {
    Biquad shelf;
    Biquad highPass;
  };

  // The lowest value reported, and the value before the first block closes.
  static constexpr float floorLUFS = -70.0f;

  explicit MomentaryLoudness(double sampleRate);

  // The two K-weighting stages for `sampleRate`, from BS.1770's analogue parameters (so that every
  // rate gets its own exact filter, not the 48 kHz table).
  static KWeighting kWeighting(double sampleRate);

  // Feeds samples; every completed 100 ms block updates `lufs()`.
  void process(std::span<const float> samples);
  // Back to the state at creation; the rate and coefficients stay.
  void reset();

  double sampleRate() const { return sampleRate_; }
  float lufs() const { return lufs_; }
  int blockLength() const { return blockLength_; }

 private:
  void closeBlock();

  double sampleRate_;
  float lufs_ = floorLUFS;
  Biquad shelf_;
  Biquad highPass_;
  int blockLength_;          // samples per 100 ms block, at least 1
  double blockSum_ = 0;      // squared filtered samples of the block being filled
  int blockCount_ = 0;
  std::array<double, 4> blocks_{};  // mean squares of the last four closed blocks (a ring)
  int nextBlock_ = 0;
  int filledBlocks_ = 0;
};

}  // namespace tamsel::app::capture
