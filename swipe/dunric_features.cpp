#include "swipe/dunric_features.h"

#include <algorithm>
#include <cmath>

namespace tamsel::swipe::DunricFeatures {
namespace {

constexpr std::size_t kMostPoints = 4096;
constexpr float kReferenceSpan = 395;  // the reference width less the 3.5-point margins
constexpr float kMargin = 3.5f;
constexpr float kLargestCoordinate = 10000;

bool finite(const TracePoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.t); }

bool timeRunsBack(std::span<const TracePoint> points) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].t < points[i - 1].t) return true;
  }
  return false;
}

}  // namespace

std::expected<Input, Failure> prepare(std::span<const TracePoint> points, float width, bool landscape) {
  const auto mapped = normalize(points, width, landscape);
  if (!mapped) return std::unexpected(mapped.error());
  return featurize(clean(*mapped, 1.5));
}

std::expected<std::vector<TracePoint>, Failure> normalize(std::span<const TracePoint> points, float width,
                                                          bool landscape) {
  if (landscape || !std::isfinite(width) || width <= 7 || width > 2000)
    return std::unexpected(Failure::unsupportedGeometry);
  if (points.size() < 3 || points.size() > kMostPoints) return std::unexpected(Failure::invalidPath);
  for (const TracePoint& p : points) {
    if (!finite(p) || std::abs(p.x) >= kLargestCoordinate || std::abs(p.y) >= kLargestCoordinate)
      return std::unexpected(Failure::invalidPath);
  }
  if (timeRunsBack(points)) return std::unexpected(Failure::invalidPath);
  std::vector<TracePoint> out(points.begin(), points.end());
  for (TracePoint& p : out) p.x = (p.x - kMargin) * kReferenceSpan / (width - 7) + kMargin;
  return out;
}

std::vector<TracePoint> clean(std::span<const TracePoint> points, double eps) {
  const std::size_t n = points.size();
  if (n < 3) return {points.begin(), points.end()};
  const TracePoint& last = points.back();
  std::size_t keep = n;
  for (std::size_t k = n; k-- > 0;) {
    const double dx = static_cast<double>(points[k].x) - last.x, dy = static_cast<double>(points[k].y) - last.y;
    if (std::hypot(dx, dy) >= eps) {
      keep = std::min(k + 1, n - 1) + 1;
      break;
    }
  }
  std::vector<TracePoint> out(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(keep));
  const double t0 = out.front().t;
  for (TracePoint& p : out) p.t -= t0;
  return out;
}

std::expected<Input, Failure> featurize(std::span<const TracePoint> points) {
  const std::size_t n = points.size();
  if (n == 0 || n > kMostPoints) return std::unexpected(Failure::invalidPath);
  if (!std::all_of(points.begin(), points.end(), finite) || timeRunsBack(points))
    return std::unexpected(Failure::invalidPath);
  std::vector<float> s(n, 0.0f);
  for (std::size_t i = 1; i < n; ++i) {
    const float dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y;
    s[i] = s[i - 1] + std::sqrt(dx * dx + dy * dy);
  }
  const float length = s[n - 1];
  if (!std::isfinite(length)) return std::unexpected(Failure::invalidPath);

  Input input;
  input.feats.reserve(kSamples * kValuesPerSample);
  float previousT = 0;
  for (int j = 0; j < kSamples; ++j) {
    const float b = length * (static_cast<float>(j) / 63.0f);
    std::size_t k = n - 1;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (s[i + 1] > b) {
        k = i;
        break;
      }
    }
    const std::size_t i0 = n < 3 ? 0 : std::min(n - 2, k);
    const std::size_t i1 = std::min(n - 1, i0 + 1);
    const float delta = s[i1] - s[i0];
    float g = 0;
    if (delta > 0) {
      const float r = (b - s[i0]) / std::max(delta, 0.000001f);
      g = r < 0 ? 0 : std::min(r, 1.0f);
    }
    const TracePoint &a = points[i0], &c = points[i1];
    const float x = a.x + g * (c.x - a.x), y = a.y + g * (c.y - a.y);
    const auto ta = static_cast<float>(a.t), tc = static_cast<float>(c.t);
    const float t = ta + g * (tc - ta);
    const float d = j == 0 ? 0.0f : t - previousT;
    previousT = t;
    input.feats.push_back((x / pitch - 5) / 3);
    input.feats.push_back(y / pitch - 1.2f);
    input.feats.push_back(d / 0.03f);
  }
  input.glob = {std::log(std::max(length, 1.0f) / pitch), std::log(std::max(previousT, 0.05f))};
  const auto notFinite = [](float v) { return !std::isfinite(v); };
  if (std::any_of(input.feats.begin(), input.feats.end(), notFinite) ||
      std::any_of(input.glob.begin(), input.glob.end(), notFinite))
    return std::unexpected(Failure::invalidPath);
  return input;
}

}  // namespace tamsel::swipe::DunricFeatures
