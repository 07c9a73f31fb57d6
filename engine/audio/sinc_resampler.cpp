#include "engine/audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamsel::engine {

uint64_t sincOutputLength(uint64_t n, int64_t fromRate, int64_t toRate) {
  if (fromRate == toRate) return n;
  return uint64_t(std::ceil(double(toRate) / double(fromRate) * double(n)));
}

std::vector<float> resampleSinc(std::span<const float> x, int64_t fromRate, int64_t toRate, int quality) {
  if (fromRate == toRate || x.empty()) return {x.begin(), x.end()};
  const double ratio = double(toRate) / double(fromRate);
  const double cutoff = std::min(ratio, 1.0);
  const double pi = std::numbers::pi;
  const int64_t n = int64_t(x.size());
  std::vector<float> y(sincOutputLength(x.size(), fromRate, toRate));
  for (size_t i = 0; i < y.size(); ++i) {
    const double h = double(i) / ratio;
    const int64_t centre = int64_t(std::floor(h));
    double weights = 0, sum = 0;
    for (int64_t j = std::max<int64_t>(0, centre - quality), last = std::min(n - 1, centre + quality); j <= last; ++j) {
      const double delta = double(j) - h;
      const double s = std::fabs(cutoff * pi * delta) < 1e-10 ? cutoff : std::sin(cutoff * pi * delta) / (pi * delta);
      const double u = delta / double(quality + 1);
      const double w = std::fabs(u) < 1 ? 0.5 * (1 + std::cos(pi * u)) : 0;
      weights += s * w;
      sum += s * w * double(x[size_t(j)]);
    }
    y[i] = weights > 1e-10 ? float(sum / weights) : 0.0f;
  }
  return y;
}

}  // namespace tamsel::engine
