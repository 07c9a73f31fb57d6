#include "app/capture/momentary_loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamsel::app::capture {

MomentaryLoudness::MomentaryLoudness(double sampleRate)
    : sampleRate_(sampleRate), blockLength_(std::max(1, static_cast<int>(std::round(sampleRate / 10.0)))) {
  const auto k = kWeighting(sampleRate);
  shelf_ = k.shelf;
  highPass_ = k.highPass;
}

MomentaryLoudness::KWeighting MomentaryLoudness::kWeighting(double fs) {
  KWeighting k;
  {
    const double K = std::tan(std::numbers::pi * 1681.974450955533 / fs);
    const double Vh = 1.5848647011308556;  // +3.999843853973347 dB
    const double Vb = 1.2587209302325617;  // Vh to the power 0.4996667741545416
    const double Q = 0.7071752369554196;
    const double a0 = 1 + K / Q + K * K;
    k.shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
    k.shelf.b1 = 2 * (K * K - Vh) / a0;
    k.shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
    k.shelf.a1 = 2 * (K * K - 1) / a0;
    k.shelf.a2 = (1 - K / Q + K * K) / a0;
  }
  {
    const double K = std::tan(std::numbers::pi * 38.13547087602444 / fs);
    const double Q = 0.5003270373238773;
    const double a0 = 1 + K / Q + K * K;
    k.highPass.b0 = 1;
    k.highPass.b1 = -2;
    k.highPass.b2 = 1;
    k.highPass.a1 = 2 * (K * K - 1) / a0;
    k.highPass.a2 = (1 - K / Q + K * K) / a0;
  }
  return k;
}

void MomentaryLoudness::process(std::span<const float> samples) {
  for (float sample : samples) {
    const double v = highPass_.step(shelf_.step(static_cast<double>(sample)));
    blockSum_ += v * v;
    if (++blockCount_ == blockLength_) closeBlock();
  }
}

void MomentaryLoudness::closeBlock() {
  blocks_[static_cast<std::size_t>(nextBlock_)] = blockSum_ / blockLength_;
  nextBlock_ = (nextBlock_ + 1) % 4;
  filledBlocks_ = std::min(filledBlocks_ + 1, 4);
  blockSum_ = 0;
  blockCount_ = 0;
  double sum = 0;
  for (int i = 0; i < filledBlocks_; ++i) sum += blocks_[static_cast<std::size_t>(i)];
  const double mean = sum / filledBlocks_;
  // A non-finite or non-positive mean (silence, a NaN in the filter) reads as the floor.
  lufs_ = mean > 0 && std::isfinite(mean) ? static_cast<float>(std::max(10 * std::log10(mean) - 0.691, double{floorLUFS}))
                                          : floorLUFS;
}

void MomentaryLoudness::reset() {
  shelf_.z1 = shelf_.z2 = highPass_.z1 = highPass_.z2 = 0;
  blockSum_ = 0;
  blockCount_ = 0;
  blocks_ = {};
  nextBlock_ = 0;
  filledBlocks_ = 0;
  lufs_ = floorLUFS;
}

}  // namespace tamsel::app::capture
