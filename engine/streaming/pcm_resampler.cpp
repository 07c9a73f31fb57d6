#include "engine/streaming/pcm_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/base/check.h"

namespace tamsel::engine {

PCMResampler::PCMResampler(int64_t inRate)
    : inRate_(inRate), cutoff_(std::min(double(outRate) / double(inRate), 1.0)) {
  TAMSEL_CHECK(inRate == 24000 || inRate == 48000, "PCMResampler converts 24 or 48 kHz");
}

float PCMResampler::sample(double p) const {
  const int64_t c = static_cast<int64_t>(p);
  const int64_t first = std::max<int64_t>(0, c - halfWidth);
  const int64_t last = std::min<int64_t>(int64_t(buf_.size()) - 1, c + halfWidth);
  constexpr double pi = std::numbers::pi;
  double weightSum = 0, valueSum = 0;
  for (int64_t k = first; k <= last; ++k) {
    const double d = double(k) - p;
    const double x = cutoff_ * pi * d;
    const double sinc = std::abs(x) < 1e-10 ? cutoff_ : std::sin(x) / (pi * d);
    const double window = std::abs(d) / 33.0 >= 1.0 ? 0.0 : (std::cos(pi * d / 33.0) + 1.0) * 0.5;
    const double w = sinc * window;
    weightSum += w;
    valueSum += w * double(buf_[size_t(k)]);
  }
  return weightSum > 1e-10 ? static_cast<float>(valueSum / weightSum) : 0.0f;
}

std::vector<float> PCMResampler::append(std::span<const float> samples) {
  std::vector<float> out;
  if (samples.empty()) return out;
  buf_.insert(buf_.end(), samples.begin(), samples.end());
  out.reserve(size_t(int64_t(samples.size()) * outRate / inRate_ + 2));
  double p = double(num_) / double(outRate);
  while (static_cast<int64_t>(p) + halfWidth < int64_t(buf_.size())) {
    out.push_back(sample(p));
    num_ += inRate_;
    p = double(num_) / double(outRate);
  }
  const int64_t drop = std::clamp<int64_t>(int64_t(std::floor(p)) - 34, 0, int64_t(buf_.size()));
  buf_.erase(buf_.begin(), buf_.begin() + drop);
  num_ -= drop * outRate;
  return out;
}

std::vector<float> PCMResampler::flush() {
  std::vector<float> out;
  out.reserve(size_t(int64_t(buf_.size()) * outRate / inRate_ + 2));
  for (double p = double(num_) / double(outRate); static_cast<int64_t>(p) < int64_t(buf_.size());
       p = double(num_) / double(outRate)) {
    out.push_back(sample(p));
    num_ += inRate_;
  }
  buf_.clear();
  return out;
}

std::vector<float> pcm16ToFloat(std::span<const uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto value = static_cast<int16_t>(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    out[i] = float(value) / 32768.0f;
  }
  return out;
}

}  // namespace tamsel::engine
