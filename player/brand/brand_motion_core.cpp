#include "player/brand/brand_motion_core.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamsel::player::brand {
namespace {

using Point3 = BrandMotionCore::Point3;
constexpr int N = BrandMotionCore::pointsPerChain;
constexpr double outerSweep = 4.974188368183839;   // 19π/12
constexpr double middleSweep = 4.71238898038469;   // 3π/2
constexpr double ownershipSpan = 0.3839724354387525;  // 22°
constexpr double depthAmplitude[3] = {5.4, -4.6, 3.8};
constexpr double pi = std::numbers::pi;

Point3 operator+(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 operator-(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 operator*(Point3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double length(Point3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Point3 curvature(const std::vector<Point3>& p, int i) { return p[i] - p[i + 1] * 2 + p[i + 2]; }
double smoothstep(double u) {
  const double v = std::clamp(u, 0.0, 1.0);
  return v * v * (3 - 2 * v);
}

std::vector<Point3> bar(double x) {
  std::vector<Point3> points;
  for (int i = 0; i < N; ++i) points.push_back({x, 10.15 + 3.7 * i / (N - 1), 0});
  return points;
}

std::vector<Point3> arc(double start, double sweep, double radius, bool reversed) {
  std::vector<Point3> points;
  for (int i = 0; i < N; ++i) {
    const double angle = start + sweep * i / (N - 1);
    points.push_back({12 + radius * std::cos(angle), 12 + radius * std::sin(angle), 0});
  }
  if (reversed) std::reverse(points.begin(), points.end());
  return points;
}

// One distance constraint between p[s] and p[s+1]; the head (s = 0) stays where it is.
void solveDistance(std::vector<Point3>& p, int s, double rest) {
  const Point3 d = p[s + 1] - p[s];
  const double l = std::max(length(d), 1e-6);
  const double k = (l - rest) / l * 0.92 / (s == 0 ? 1 : 2);
  if (s != 0) p[s] = p[s] + d * k;
  p[s + 1] = p[s + 1] - d * k;
}

void solveCurvatureConstraint(std::vector<Point3>& p, int k, Point3 rest, double stiffness) {
  const double wa = k == 0 ? 0 : 1, wb = 1, wc = 1;
  const double n = wa + 4 * wb + wc;
  if (n <= 0) return;
  const Point3 c = curvature(p, k) - rest;
  const double lambda = stiffness / n;
  p[k] = p[k] - c * (lambda * wa);
  p[k + 1] = p[k + 1] + c * (2 * lambda * wb);
  p[k + 2] = p[k + 2] - c * (lambda * wc);
}

}  // namespace

BrandMotionCore::BrandMotionCore(bool reduceMotion) : reduceMotion_(reduceMotion) {
  bars_ = {bar(7), bar(12), bar(17)};
  startRadialCapture();
}

BrandMotionCore::Chain BrandMotionCore::chain(std::vector<Point3> points, std::vector<Point3> velocities) {
  Chain c{.points = std::move(points), .velocities = std::move(velocities)};
  for (int i = 0; i + 1 < N; ++i) c.initialAdjacentRest.push_back(length(c.points[i + 1] - c.points[i]));
  for (int i = 0; i + 2 < N; ++i) c.initialCurvature.push_back(curvature(c.points, i));
  return c;
}

void BrandMotionCore::startRadialCapture() {
  radialElapsed_ = 0;
  const std::vector<Point3> still(N);
  for (int c = 0; c < 3; ++c) chains_[c] = chain(bars_[c], still);
  const Point3 outer = chains_[0].points[0], middle = chains_[1].points[0];
  outerStartAngle_ = std::atan2(outer.y - 12, outer.x - 12) + outerSweep;
  middleStartAngle_ = std::atan2(middle.y - 12, middle.x - 12) - middleSweep;
  if (reduceMotion_) {
    radialElapsed_ = 0.72;
    auto targets = radialTargets(0.72);
    for (int c = 0; c < 3; ++c) chains_[c] = chain(targets[c], still);
  }
}

std::array<double, 3> BrandMotionCore::radialRotations(double t) {
  return {(-45 * t - 224.99999999999997 * (1 - std::exp(-t / 0.19))) * pi / 180,
          (55 * t + 224.31315789473683 * (1 - std::exp(-t / 0.21))) * pi / 180, 0};
}

std::array<std::vector<Point3>, 3> BrandMotionCore::radialTargets(double t) const {
  const double outerRadius = 8.4 + 0.16 * std::sin(3.4 * t);
  const double middleRadius = (outerRadius + 0.4) / 2;
  const auto rotation = radialRotations(t);
  return {arc(outerStartAngle_ + rotation[0], -outerSweep, outerRadius, true),
          arc(middleStartAngle_ + rotation[1], middleSweep, middleRadius, true),
          arc(-pi / 2, 2 * pi, 0.4, false)};
}

double BrandMotionCore::trackOwnership(int c, int i, double t) const {
  if (i == 0) return 1;
  double u;
  if (c == 2) {
    u = (t - (0.11 + 0.59 * i / 20)) / 0.18;
  } else {
    const double sweep = c == 0 ? outerSweep : middleSweep;
    u = (std::abs(radialRotations(t)[c]) - sweep * i / 20) / ownershipSpan;
  }
  return smoothstep(u);
}

void BrandMotionCore::step(double elapsed) {
  double remaining = elapsed;
  while (remaining > 1e-6) {
    const double h = std::min(remaining, subStep);
    integrateRadial(radialElapsed_, radialElapsed_ + h, h);
    radialElapsed_ += h;
    remaining -= h;
  }
}

void BrandMotionCore::integrateRadial(double t0, double t1, double h) {
  const auto from = radialTargets(t0), to = radialTargets(t1);
  const double e0 = std::clamp(t0 / 0.65, 0.0, 1.0), e1 = std::clamp(t1 / 0.65, 0.0, 1.0);
  const double damping = std::exp(-12.8 * h);
  for (int c = 0; c < 3; ++c) {
    Chain& chain = chains_[c];
    const double z0 = depthAmplitude[c] * std::sin(pi * e0), z1 = depthAmplitude[c] * std::sin(pi * e1);
    const Point3 headTarget{to[c][0].x, to[c][0].y, z1};
    const Point3 headVelocity{(to[c][0].x - from[c][0].x) / h, (to[c][0].y - from[c][0].y) / h, (z1 - z0) / h};
    Point3& head = chain.points[0];
    Point3& headSpeed = chain.velocities[0];
    headSpeed = headSpeed + ((headTarget - head) * 576 + (headVelocity - headSpeed) * 42.24) * h;
    head = head + headSpeed * h;

    const std::vector<Point3> before = chain.points;
    const double kd = c == 2 ? 38.879999999999995 : 54, kp = c == 2 ? 167.96159999999998 : 324;
    for (int i = 1; i < N; ++i) {
      const double weight = trackOwnership(c, i, t1) / 1.9;
      const Point3 acceleration = (to[c][i] - chain.points[i]) * kp + ((to[c][i] - from[c][i]) * (1 / h) - chain.velocities[i]) * kd;
      chain.velocities[i] = chain.velocities[i] + acceleration * (h * weight);
      chain.points[i] = chain.points[i] + chain.velocities[i] * h;
    }
    constrainRadialChain(c, to[c], t1);
    for (int i = 1; i < N; ++i) chain.velocities[i] = (chain.points[i] - before[i]) * (1 / h * damping);
  }
}

void BrandMotionCore::constrainRadialChain(int c, const std::vector<Point3>& targets, double t) {
  Chain& chain = chains_[c];
  std::array<double, N - 1> rest;
  for (int i = 0; i + 1 < N; ++i) {
    const double a = chain.initialAdjacentRest[i];
    rest[i] = a + trackOwnership(c, i + 1, t) * (length(targets[i + 1] - targets[i]) - a);
  }
  std::array<Point3, N - 2> bend;
  for (int j = 0; j + 2 < N; ++j) {
    const Point3 k = chain.initialCurvature[j];
    bend[j] = k + (curvature(targets, j) - k) * trackOwnership(c, j + 2, t);
  }
  auto& p = chain.points;
  const Point3 head = p[0];
  for (int pass = 0; pass < 16; ++pass) {
    p[0] = head;
    for (int s = 0; s + 1 < N; ++s) solveDistance(p, s, rest[s]);
    for (int j = 0; j + 2 < N; ++j) solveCurvatureConstraint(p, j, bend[j], 0.58);
    for (int s = N - 2; s >= 0; --s) solveDistance(p, s, rest[s]);
  }
  p[0] = head;
}

BrandMotionCore::Frame BrandMotionCore::frame() const {
  Frame frame;
  for (const auto& c : chains_) frame.paths.push_back(c.points);
  return frame;
}

std::optional<BrandMotionCore::Outline> BrandMotionCore::path(const std::vector<Point3>& points, double x, double y,
                                                              double width, double height, double scale) {
  const int n = static_cast<int>(points.size());
  if (n < 2) return std::nullopt;
  std::vector<Point2> q;
  for (const auto& p : points) {
    const double f = 46 / (46 - std::clamp(p.z, -12.0, 12.0));
    q.push_back({x + width / 2 + (p.x - 12) * f * scale, y + height / 2 + (p.y - 12) * f * scale});
  }
  auto at = [&](int i) { return q[std::clamp(i, 0, n - 1)]; };
  Outline outline{.start = q[0]};
  for (int i = 1; i < n; ++i) {
    const Point2 a = at(i - 1), b = at(i), before = at(i - 2), after = at(i + 1);
    outline.segments.push_back({{a.x + (b.x - before.x) / 6, a.y + (b.y - before.y) / 6},
                                {b.x - (after.x - a.x) / 6, b.y - (after.y - a.y) / 6},
                                b});
  }
  return outline;
}

BrandMotionCore::Frame BrandMotionClock::frame(double date, bool reduceMotion) {
  if (!motion_) motion_.emplace(reduceMotion);
  if (last_) {
    const double dt = date - *last_;
    if (dt > 0) motion_->step(std::clamp(dt, minimumStep, maximumStep));
  }
  last_ = date;
  return motion_->frame();
}

BrandMotionCore::Frame BrandMotionClock::still(double seconds) {
  BrandMotionClock clock;
  constexpr double t0 = 1000;  // any reference date: only differences count
  clock.frame(t0, false);
  if (seconds > 0) {
    double u = 0;
    do {
      u += 1.0 / 60;
      clock.frame(t0 + std::min(u, seconds), false);
    } while (seconds > u);
  }
  return clock.frame(t0 + seconds, false);
}

}  // namespace tamsel::player::brand
