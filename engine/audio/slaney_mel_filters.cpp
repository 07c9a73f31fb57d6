#include "engine/audio/slaney_mel_filters.h"

#include <algorithm>
#include <cmath>

namespace tamsel::engine {
namespace {

// The Slaney scale: 3 mel per 200 Hz up to 1 kHz (15 mel), then 27 mel per factor 6.4 of frequency.
constexpr double linearTop = 1000.0, linearTopMel = 15.0;
const double melsPerLog = 27.0 / std::log(6.4);

double hertzToMel(double hz) {
  return hz >= linearTop ? linearTopMel + std::log(hz / linearTop) * melsPerLog : 3.0 * hz / 200.0;
}

double melToHertz(double mel) {
  return mel >= linearTopMel ? linearTop * std::exp((std::log(6.4) / 27.0) * (mel - linearTopMel)) : 200.0 * mel / 3.0;
}

// n evenly spaced values from a to b, both included (the last is b exactly).
std::vector<double> evenly(double a, double b, std::int64_t n) {
  std::vector<double> values(static_cast<size_t>(n));
  const double step = n > 1 ? (b - a) / static_cast<double>(n - 1) : 0.0;
  for (std::int64_t i = 0; i < n; ++i) values[i] = static_cast<double>(i) * step + a;
  if (n > 1) values.back() = b;
  return values;
}

}  // namespace

std::vector<float> slaneyMelFilters(std::int64_t sampleRate, std::int64_t nFFT, std::int64_t nMels) {
  const std::int64_t nFreqs = nFFT / 2 + 1;
  const std::vector<double> bins = evenly(0.0, static_cast<double>(sampleRate / 2), nFreqs);
  std::vector<double> edges = evenly(hertzToMel(0.0), hertzToMel(static_cast<double>(sampleRate) / 2.0), nMels + 2);
  for (double& edge : edges) edge = melToHertz(edge);
  std::vector<float> bank(static_cast<size_t>(nFreqs * nMels));
  for (std::int64_t m = 0; m < nMels; ++m) {
    const double lo = edges[m], centre = edges[m + 1], hi = edges[m + 2];
    const double area = 2.0 / (hi - lo);
    for (std::int64_t j = 0; j < nFreqs; ++j) {
      const double rising = (bins[j] - lo) / (centre - lo), falling = (hi - bins[j]) / (hi - centre);
      bank[j * nMels + m] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
    }
  }
  return bank;
}

}  // namespace tamsel::engine
