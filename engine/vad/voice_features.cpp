#include "engine/vad/voice_features.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

constexpr float sampleRate = 16000.0f;
constexpr float silentDb = -100.0f;
// Frames below this are digital silence (padding, a muted device): they say nothing about the noise
// floor, and counting them would make the first frames of steady noise after them look like speech.
constexpr float digitalSilenceDb = -90.0f;
constexpr float noFloor = std::numeric_limits<float>::infinity();
constexpr float quietRoomDb = -60.0f;
constexpr int minLag = 32, maxLag = 240;

enum class Pass { low, high };

// RBJ cookbook second-order low- or high-pass at `hz`, Q 1/√2.
void design(float hz, Pass pass, float& b0, float& b1, float& b2, float& a1, float& a2) {
  const double w = 2.0 * std::numbers::pi * hz / sampleRate;
  const double alpha = std::sin(w) / std::numbers::sqrt2;  // sin(w) / 2Q
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  const double k = pass == Pass::low ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0;
  b0 = static_cast<float>(k / a0);
  b1 = static_cast<float>((pass == Pass::low ? 2.0 * k : -2.0 * k) / a0);
  b2 = b0;
  a1 = static_cast<float>(-2.0 * c / a0);
  a2 = static_cast<float>((1.0 - alpha) / a0);
}

float decibels(double meanSquare) {
  return meanSquare > 1e-10 ? static_cast<float>(10.0 * std::log10(meanSquare)) : silentDb;
}

float share(double part, double whole) {
  return whole > 1e-12 ? std::max(silentDb, static_cast<float>(10.0 * std::log10(std::max(part, 1e-20) / whole))) : 0.0f;
}

// The best normalised autocorrelation of `y` over the pitch lags.
float bestCorrelation(std::span<const float> y) {
  const int n = static_cast<int>(y.size());
  // Prefix sums of energy give each lag's two normalising energies in O(1).
  std::array<double, 2 * VoiceFeatures::frameSamples + 1> energy{};
  for (int i = 0; i < n; ++i) energy[i + 1] = energy[i] + static_cast<double>(y[i]) * y[i];
  if (energy[n] < 1e-9) return 0.0f;
  // Every lag's sum runs over i in ascending order, but the lags advance together, so the inner
  // loop vectorises without reordering any sum. It always covers laneLags lags over a zero tail:
  // a fixed trip count vectorises at -O2, and the products with the tail add exact zeros.
  constexpr int laneLags = (maxLag - minLag + 1 + 15) / 16 * 16;
  std::array<float, 2 * VoiceFeatures::frameSamples + maxLag + 16> padded{};
  std::copy(y.begin(), y.end(), padded.begin());
  std::array<float, laneLags> dot{};
  for (int i = 0; i + minLag < n; ++i) {
    const float yi = padded[i];
    const float* ahead = padded.data() + i + minLag;
    for (int k = 0; k < laneLags; ++k) dot[k] += yi * ahead[k];
  }
  float best = 0.0f;
  for (int lag = minLag; lag <= maxLag; ++lag) {
    // Both overlapping parts must carry a fair share of the window's energy: after silence a long
    // lag overlaps a few samples of signal, whose correlation means nothing.
    const double e0 = energy[n - lag], e1 = energy[n] - energy[lag];
    if (std::min(e0, e1) < 0.25 * energy[n]) continue;
    best = std::max(best, static_cast<float>(dot[lag - minLag] / std::sqrt(e0 * e1)));
  }
  return best;
}

float ringMax(const std::vector<float>& ring, std::size_t filled, float empty) {
  if (filled == 0) return empty;
  return *std::max_element(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(std::min(filled, ring.size())));
}

}  // namespace

float VoiceFeatures::Biquad::step(float x) {
  const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

VoiceFeatures::VoiceFeatures()
    : levels_(floorFrames, noFloor), recentAbove_(contextFrames, 0.0f), recentPeriod_(contextFrames, 0.0f) {
  design(80.0f, Pass::high, rumble_.b0, rumble_.b1, rumble_.b2, rumble_.a1, rumble_.a2);
  design(300.0f, Pass::high, speechLow_.b0, speechLow_.b1, speechLow_.b2, speechLow_.a1, speechLow_.a2);
  design(3400.0f, Pass::low, speechHigh_.b0, speechHigh_.b1, speechHigh_.b2, speechHigh_.a1, speechHigh_.a2);
  design(4000.0f, Pass::high, high_.b0, high_.b1, high_.b2, high_.a1, high_.a2);
}

void VoiceFeatures::reset() {
  dcX_ = dcY_ = emphasisLast_ = 0.0f;
  window_.fill(0.0f);
  rumble_.clear();
  speechLow_.clear();
  speechHigh_.clear();
  high_.clear();
  std::fill(levels_.begin(), levels_.end(), noFloor);
  std::fill(recentAbove_.begin(), recentAbove_.end(), 0.0f);
  std::fill(recentPeriod_.begin(), recentPeriod_.end(), 0.0f);
  frames_ = 0;
}

VoiceFeatures::Values VoiceFeatures::next(std::span<const float> frame) {
  TAMSEL_CHECK(frame.size() == frameSamples, "VoiceFeatures::next: a frame is 256 samples");
  std::copy(window_.begin() + frameSamples, window_.end(), window_.begin());
  double total = 0, speech = 0, high = 0;
  int crossings = 0;
  float previous = rumble_.y1;
  for (int i = 0; i < frameSamples; ++i) {
    // DC blocker (pole at 0.995, about 13 Hz) and an 80 Hz high-pass: rumble, brown noise and
    // mains hum carry no speech; then the bands of what is left.
    const float dcFree = frame[i] - dcX_ + 0.995f * dcY_;
    dcX_ = frame[i];
    dcY_ = dcFree;
    const float y = rumble_.step(dcFree);
    total += static_cast<double>(y) * y;
    const float band = speechHigh_.step(speechLow_.step(y));
    speech += static_cast<double>(band) * band;
    const float top = high_.step(y);
    high += static_cast<double>(top) * top;
    if ((y >= 0.0f) != (previous >= 0.0f)) ++crossings;
    previous = y;
    // Pre-emphasis flattens brown and pink noise, whose low-frequency drift otherwise looks periodic.
    window_[frameSamples + i] = y - 0.95f * emphasisLast_;
    emphasisLast_ = y;
  }

  Values v{};
  v[level] = decibels(total / frameSamples);
  const std::size_t slot = frames_ % floorFrames;
  const float known = *std::min_element(levels_.begin(), levels_.end());
  // With no floor heard yet (the stream's start, or only digital silence for a second), sound is
  // measured against a quiet room: speech that starts right there still stands out, and steady
  // noise gets this one frame, which is kept out of the context below.
  const bool guessed = known == noFloor && v[level] >= digitalSilenceDb;
  levels_[slot] = v[level] >= digitalSilenceDb ? v[level] : noFloor;
  v[aboveFloor] = v[level] - std::min(v[level], guessed ? quietRoomDb : known);
  v[periodicity] = bestCorrelation(window_);
  v[speechBandShare] = share(speech, total);
  v[highBandShare] = share(high, total);
  v[zeroCrossings] = static_cast<float>(crossings) / frameSamples;
  v[recentAboveFloor] = ringMax(recentAbove_, frames_, 0.0f);
  v[recentPeriodicity] = ringMax(recentPeriod_, frames_, 0.0f);
  recentAbove_[frames_ % contextFrames] = guessed ? 0.0f : v[aboveFloor];
  recentPeriod_[frames_ % contextFrames] = v[periodicity];
  ++frames_;
  return v;
}

}  // namespace tamsel::engine
