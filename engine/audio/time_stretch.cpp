#include "engine/audio/time_stretch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

// Σ a[j]·b[j] and Σ a[j]² over one frame in single precision. Eight independent lanes let the
// compiler vectorise without reassociating; the lanes are then added in a fixed order, so the
// result is the same on every call.
struct FrameSums {
  float correlation;
  float energy;
};

FrameSums frameSums(const float* a, const float* b) {
  constexpr int lanes = 8;
  static_assert(wsolaFrameLength % lanes == 0);
  float corr[lanes] = {}, energy[lanes] = {};
  for (std::int64_t j = 0; j < wsolaFrameLength; j += lanes) {
    for (int l = 0; l < lanes; ++l) {
      corr[l] += a[j + l] * b[j + l];
      energy[l] += a[j + l] * a[j + l];
    }
  }
  FrameSums sums{0, 0};
  for (int l = 0; l < lanes; ++l) {
    sums.correlation += corr[l];
    sums.energy += energy[l];
  }
  return sums;
}

}  // namespace

const std::array<float, wsolaFrameLength>& wsolaWindow() {
  static const std::array<float, wsolaFrameLength> window = [] {
    std::array<float, wsolaFrameLength> w{};
    for (std::int64_t i = 0; i < wsolaFrameLength; ++i) {
      w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                     static_cast<double>(wsolaFrameLength)));
    }
    return w;
  }();
  return window;
}

std::int64_t bestMatch(std::span<const float> x, std::int64_t natural, std::int64_t nominal,
                       std::int64_t tolerance) {
  const auto size = static_cast<std::int64_t>(x.size());
  TAMSEL_CHECK(natural >= 0 && natural + wsolaFrameLength <= size, "bestMatch: natural frame inside the input");
  TAMSEL_CHECK(nominal + tolerance + wsolaFrameLength <= size, "bestMatch: candidate frames inside the input");
  const float* target = x.data() + natural;
  std::int64_t best = std::max<std::int64_t>(nominal, 0);
  float bestScore = -std::numeric_limits<float>::infinity();
  for (std::int64_t k = 0; k <= 2 * tolerance; ++k) {
    const std::int64_t c = k % 2 == 1 ? nominal - (k + 1) / 2 : nominal + k / 2;
    if (c < 0) continue;
    const FrameSums sums = frameSums(x.data() + c, target);
    // A silent candidate scores 0; it can only win while every score so far is negative.
    const float score = sums.energy > 0 ? sums.correlation / std::sqrt(sums.energy) : 0.0f;
    if (score > bestScore) {
      bestScore = score;
      best = c;
    }
  }
  return best;
}

namespace wsola {

std::int64_t outputLength(std::int64_t samples, float rate) {
  return std::llround(static_cast<double>(samples) / static_cast<double>(rate));
}

std::int64_t nominalPosition(std::int64_t frame, float rate) {
  return std::llround(static_cast<double>(frame) * static_cast<double>(wsolaHop) * static_cast<double>(rate));
}

std::int64_t frameCount(std::int64_t outputLength) { return (outputLength + wsolaHop - 1) / wsolaHop; }

std::int64_t paddedInputLength(std::int64_t frames, float rate) {
  return nominalPosition(frames - 1, rate) + wsolaEndPadding;
}

void overlapAdd(std::span<float> out, std::int64_t frame, std::span<const float> input, std::int64_t start) {
  const auto& w = wsolaWindow();
  float* o = out.data() + frame * wsolaHop;
  const float* in = input.data() + start;
  // The first frame does not fade in: the output starts at full level.
  const std::int64_t full = frame == 0 ? wsolaHop : 0;
  for (std::int64_t j = 0; j < full; ++j) o[j] += in[j];
  for (std::int64_t j = full; j < wsolaFrameLength; ++j) o[j] += in[j] * w[j];
}

}  // namespace wsola

std::vector<float> timeStretch(std::span<const float> samples, float rate) {
  if (rate == 1.0f || samples.empty()) return {samples.begin(), samples.end()};
  TAMSEL_CHECK(std::isfinite(rate) && rate > 0, "timeStretch: rate finite and greater than 0");
  const std::int64_t length = wsola::outputLength(static_cast<std::int64_t>(samples.size()), rate);
  if (length <= 0) return {};
  const std::int64_t frames = wsola::frameCount(length);

  std::vector<float> x(samples.begin(), samples.end());
  const std::int64_t padded = wsola::paddedInputLength(frames, rate);
  if (static_cast<std::int64_t>(x.size()) < padded) x.resize(static_cast<std::size_t>(padded), 0.0f);

  std::vector<float> out(static_cast<std::size_t>(frames * wsolaHop + wsolaFrameLength), 0.0f);
  std::int64_t position = 0;
  wsola::overlapAdd(out, 0, x, position);
  for (std::int64_t i = 1; i < frames; ++i) {
    position = bestMatch(x, position + wsolaHop, wsola::nominalPosition(i, rate), wsolaTolerance);
    wsola::overlapAdd(out, i, x, position);
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace tamsel::engine
