// `step`: the time step, level smoothing, the bars, the physics of the current mode (semi-implicit
// springs with position constraints, sub-stepped so the stiff springs stay stable at any frame
// rate) and the containment pass that keeps every chain point finite, on screen and below a speed.
#include <numbers>

#include "app/indicator/motion/dictation_indicator_motion.h"
#include "app/indicator/motion/point3_math.h"

namespace tamsel::app::indicator {

using namespace motion_math;
using Motion = DictationIndicatorMotion;

namespace {

constexpr double arrivalSubStep = 1.0 / 180;
constexpr double radialSubStep = 1.0 / 120;  // also the exit's
constexpr double boxLow = -48;
constexpr double boxHigh = 72;
constexpr double depthLimit = 12;
constexpr double speedLimit = 4000;

// One distance projection of a radial constraint pass; the head (segment 0) is pinned.
inline void projectSegment(Motion::Polyline& p, std::size_t k, double rest) {
  const P3 d = p[k + 1] - p[k];
  const double L = std::max(length(d), 1e-6);
  if (k == 0) {
    p[1] -= d * ((L - rest) / L * 0.92);
  } else {
    const double c = (L - rest) / L * 0.92 / 2;
    p[k] += d * c;
    p[k + 1] -= d * c;
  }
}

// The exit's springs between points j and j + span, pulling each toward its rest length.
void addSprings(Motion::Polyline& F, const Motion::Polyline& p, const std::vector<double>& rests, std::size_t span,
                double stiffness) {
  for (std::size_t j = 0; j < rests.size(); ++j) {
    const P3 d = p[j + span] - p[j];
    const double L = std::max(length(d), 1e-4);
    const P3 force = d * ((L - rests[j]) * stiffness / L);
    F[j] += force;
    F[j + span] -= force;
  }
}

// One bend projection toward the curvature `kappa`; the head (bend 0's first point) is pinned.
void projectBend(Motion::Polyline& p, std::size_t k, P3 kappa) {
  const double w0 = k == 0 ? 0 : 1;
  const double s = 0.58 / (w0 + 4 + 1);
  const P3 e = p[k] - p[k + 1] * 2 + p[k + 2] - kappa;
  p[k] -= e * (s * w0);
  p[k + 1] += e * (2 * s);
  p[k + 2] -= e * s;
}

bool finite(P3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
bool outside(double v) { return v < boxLow || v > boxHigh; }

// Puts one planar coordinate back into the box; true when it changed.
bool containPlanar(double& v) {
  if (!std::isfinite(v)) v = 12;
  else if (v < boxLow) v = boxLow;
  else if (v > boxHigh) v = boxHigh;
  else return false;
  return true;
}

}  // namespace

void Motion::step(double elapsed) {
  const double dt = std::isfinite(elapsed) ? std::clamp(elapsed, 0.001, 0.25) : 1.0 / 60;
  if (stepRun_ >= 1 && std::abs(dt - stepRunDt_) < 0.0005) {
    ++stepRun_;
  } else {
    flushSteps();
    stepRun_ = 1;
    stepRunDt_ = dt;
  }
  const double k = 1 - std::exp(-dt / 0.055);
  const auto follow = [k](float level, float target) {
    return static_cast<float>(static_cast<double>(level) + (static_cast<double>(target) - level) * k);
  };
  levels_ = {follow(levels_.low, targetLevels_.low), follow(levels_.mid, targetLevels_.mid),
             follow(levels_.high, targetLevels_.high)};
  const std::array<Polyline, 3> bars = barPaths(levels_);
  const double perSecond = 1 / std::max(dt, 1e-6);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < pointCount; ++j) barVelocities_[i][j] = (bars[i][j] - bars_[i][j]) * perSecond;
  bars_ = bars;
  switch (mode_) {
    case Mode::arrival: stepArrival(dt); break;
    case Mode::radial: stepRadial(dt); break;
    case Mode::exit: stepExit(dt); break;
    case Mode::listening:
    case Mode::hidden: break;
  }
  if (containmentEnabled) contain();
}

void Motion::stepArrival(double dt) {
  modeElapsed_ += dt;
  if (reduceMotion_) {
    if (modeElapsed_ >= 0.15) {
      setMode(Mode::listening);
      modeElapsed_ = 0;
    }
    return;
  }
  const int n = subSteps(dt, arrivalSubStep);
  const double h = dt / n;
  const double r = 1 - clamp01(modeElapsed_ / 0.32);
  const double q = 1 - r * r * r;
  // What stays the same through the step's sub-steps: each point's bow, its depth wobble and the
  // segments' goal lengths (the bars and the progress are fixed for the step).
  std::array<std::array<double, pointCount>, 3> bow;
  std::array<std::array<double, pointCount>, 3> wobble;
  std::array<std::array<double, 20>, 3> goal;
  for (std::size_t i = 0; i < 3; ++i) {
    const DirectionProfile& profile = variation_.entrance[i];
    for (std::size_t j = 0; j < pointCount; ++j) {
      bow[i][j] = r * profile.bend * (1 - std::abs(static_cast<double>(j) / 20 - 0.5));
      wobble[i][j] = 0.4 * bow[i][j] * std::sin(profile.phase + 0.35 * static_cast<double>(j));
    }
    const Chain& chain = chains_[i];
    for (std::size_t k = 0; k < 20; ++k) {
      const double rest = length(bars_[i][k + 1] - bars_[i][k]);
      goal[i][k] = chain.initialAdjacentRest[k] + q * (rest - chain.initialAdjacentRest[k]);
    }
  }
  const auto project = [](Polyline& p, std::size_t k, double length0) {
    const P3 d = p[k + 1] - p[k];
    const double L = std::max(length(d), 1e-6);
    const double c = (L - length0) / L * 0.72 * 0.5;
    p[k] += d * c;
    p[k + 1] -= d * c;
  };
  for (int sub = 0; sub < n; ++sub) {
    for (std::size_t i = 0; i < 3; ++i) {
      const DirectionProfile& profile = variation_.entrance[i];
      Chain& chain = chains_[i];
      const Polyline& bar = bars_[i];
      for (std::size_t j = 0; j < pointCount; ++j) {
        const P3 T = bar[j];
        P3& p = chain.points[j];
        P3& v = chain.velocities[j];
        const double a = bow[i][j];
        const P3 A{(T.x - p.x) * 21 * 21 + (v.x + v.x) * (-0.88) * 21 - profile.y * a,
                   (T.y - p.y) * 21 * 21 + (v.y + v.y) * (-0.88) * 21 + profile.x * a,
                   (T.z - p.z) * 21 * 21 + (v.z + v.z) * (-0.88) * 21 + wobble[i][j]};
        v += A * h;
        p += v * h;
      }
    }
    // The chains' constraint passes are independent: interleaved, as in radial capture.
    for (int iteration = 0; iteration < 6; ++iteration) {
      for (std::size_t k = 0; k < 20; ++k) {
        project(chains_[0].points, k, goal[0][k]);
        project(chains_[1].points, k, goal[1][k]);
        project(chains_[2].points, k, goal[2][k]);
      }
    }
  }
  if (modeElapsed_ >= 0.32) {
    setMode(Mode::listening);
    modeElapsed_ = 0;
  }
}

void Motion::stepRadial(double dt) {
  const int n = subSteps(dt, radialSubStep);
  const double h = dt / n;
  for (int sub = 0; sub < n; ++sub) {
    const double t0 = radialElapsed_;
    integrateRadial(t0, t0 + h, h);
    radialElapsed_ = t0 + h;
  }
  if (pendingCompletedExit_ && radialElapsed_ >= 0.72) {
    pendingCompletedExit_ = false;
    startExit();
  }
}

double Motion::trackOwnership(int chainIndex, int pointIndex, const std::array<double, 3>& rotations,
                              double time) const {
  if (pointIndex == 0) return 1;
  const double m = static_cast<double>(pointIndex) / 20;
  double x;
  if (chainIndex == 2) {
    x = (time - (0.11 + 0.59 * m)) / 0.18;
  } else {
    const double sweep = chainIndex == 0 ? 4.974188368183839 : 4.71238898038469;
    x = (std::abs(rotations[static_cast<std::size_t>(chainIndex)]) - sweep * m) / 0.3839724354387525;
  }
  return smoothstep(clamp01(x));
}

void Motion::integrateRadial(double t0, double t1, double h) {
  static constexpr double lift[3] = {5.4, -4.6, 3.8};
  const auto T1 = radialTargets(t1);
  const auto T0 = radialTargets(t0);
  const auto rotations = radialRotations(t1);
  const double c1 = clamp01(t1 / 0.65), c0 = clamp01(t0 / 0.65);
  const double damping = std::exp(-12.8 * h);
  std::array<Polyline, 3> snapshot;
  std::array<std::array<double, 20>, 3> rho;
  std::array<std::array<P3, 19>, 3> kappa;
  std::array<P3, 3> head;
  for (std::size_t i = 0; i < 3; ++i) {
    const int ci = static_cast<int>(i);
    Chain& chain = chains_[i];
    Polyline& p = chain.points;
    Polyline& v = chain.velocities;
    const Polyline& target = T1[i];
    const Polyline& before = T0[i];
    const double A = lift[i];
    // The head tracks its moving target on the arc and rises out of the plane and back.
    const P3 headTarget{target[0].x, target[0].y, A * std::sin(std::numbers::pi * c1)};
    const P3 headVelocity{(target[0].x - before[0].x) / h, (target[0].y - before[0].y) / h,
                          A * (std::sin(std::numbers::pi * c1) - std::sin(std::numbers::pi * c0)) / h};
    v[0] += ((headTarget - p[0]) * 576 + (headVelocity - v[0]) * 42.24) * h;
    p[0] += v[0] * h;
    snapshot[i] = p;
    const double K = i == 2 ? 167.9616 : 324;
    const double C = i == 2 ? 38.88 : 54;
    std::array<double, pointCount> owned;
    for (std::size_t m = 0; m < pointCount; ++m) owned[m] = trackOwnership(ci, static_cast<int>(m), rotations, t1);
    for (std::size_t m = 1; m < pointCount; ++m) {
      const P3 targetVelocity = (target[m] - before[m]) * (1 / h);
      v[m] += ((target[m] - p[m]) * K + (targetVelocity - v[m]) * C) * (owned[m] / 1.9) * h;
      p[m] += v[m] * h;
    }
    for (std::size_t k = 0; k < 20; ++k)
      rho[i][k] = chain.initialAdjacentRest[k] +
                  owned[k + 1] * (length(target[k + 1] - target[k]) - chain.initialAdjacentRest[k]);
    for (std::size_t k = 0; k < 19; ++k)
      kappa[i][k] = chain.initialCurvature[k] +
                    ((target[k] - target[k + 1] * 2 + target[k + 2]) - chain.initialCurvature[k]) * owned[k + 2];
    head[i] = p[0];
  }
  // The constraint passes, chain by chain in the same order within each chain; the three chains
  // are independent, so their projections are interleaved to overlap the square roots and
  // divisions of one long dependent sequence per chain.
  Polyline& p0 = chains_[0].points;
  Polyline& p1 = chains_[1].points;
  Polyline& p2 = chains_[2].points;
  for (int iteration = 0; iteration < 16; ++iteration) {
    p0[0] = head[0];
    p1[0] = head[1];
    p2[0] = head[2];
    for (std::size_t k = 0; k < 20; ++k) {
      projectSegment(p0, k, rho[0][k]);
      projectSegment(p1, k, rho[1][k]);
      projectSegment(p2, k, rho[2][k]);
    }
    for (std::size_t k = 0; k < 19; ++k) {
      projectBend(p0, k, kappa[0][k]);
      projectBend(p1, k, kappa[1][k]);
      projectBend(p2, k, kappa[2][k]);
    }
    for (std::size_t k = 20; k-- > 0;) {
      projectSegment(p0, k, rho[0][k]);
      projectSegment(p1, k, rho[1][k]);
      projectSegment(p2, k, rho[2][k]);
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    Polyline& p = chains_[i].points;
    Polyline& v = chains_[i].velocities;
    p[0] = head[i];
    for (std::size_t m = 1; m < pointCount; ++m) v[m] = (p[m] - snapshot[i][m]) * (1 / h * damping);
  }
}

void Motion::stepExit(double dt) {
  exitElapsed_ += dt;
  // Without a prepared flight (faded, reduced motion, or `fadesOut` cleared after the exit
  // started) the strokes stay where they are while the frame fades.
  if (!reduceMotion_ && !fadesOut && exitDirections_.size() == 3 && chains_[0].exitAdjacentRest.size() == 20) {
    const int n = subSteps(dt, radialSubStep);
    const double h = dt / n;
    const double e = clamp01(exitElapsed_ / exitDuration_);
    const double g = (1 - e) * (1 - e);
    for (int sub = 0; sub < n; ++sub) {
      for (std::size_t k = 0; k < 3; ++k) {
        Chain& chain = chains_[k];
        Polyline& p = chain.points;
        Polyline& v = chain.velocities;
        const P3 X = exitDirections_[k];
        const double phi = variation_.escape[k].phase;
        Polyline F;
        for (std::size_t j = 0; j < pointCount; ++j) F[j] = v[j] * -2.4;
        addSprings(F, p, chain.exitAdjacentRest, 1, 170);  // segments
        addSprings(F, p, chain.exitBendRest, 2, 23);       // bends
        const double planar = std::max(std::hypot(X.x, X.y), 1e-6);
        const double Nx = -X.y / planar, Ny = X.x / planar;
        for (std::size_t j = 0; j < pointCount; ++j) {
          const double jj = static_cast<double>(j);
          const double s = std::sin(phi + 27 * exitElapsed_ - 0.61 * jj) * 17 * g * (1 - 0.55 * jj / 20);
          F[j].x += Nx * s;
          F[j].y += Ny * s;
          F[j].z += 0.72 * s * std::cos(phi + 23 * exitElapsed_ - 0.49 * jj);
          const double mass = j == 0 ? 1 : 1.9;
          v[j] += F[j] * (h / mass);
          p[j] += v[j] * h;
        }
      }
    }
  }
  if (exitElapsed_ >= exitDuration_) setMode(Mode::hidden);
}

void Motion::contain() {
  if (firstContainment_.empty()) {
    for (std::size_t c = 0; c < 3 && firstContainment_.empty(); ++c) {
      for (std::size_t j = 0; j < pointCount; ++j) {
        const P3 p = chains_[c].points[j];
        const P3 v = chains_[c].velocities[j];
        if (finite(p) && finite(v) && !outside(p.x) && !outside(p.y) && length(v) <= speedLimit) continue;
        firstContainment_ = format("chain %d point %d p=(%.2f,%.2f,%.2f) v=(%.1f,%.1f,%.1f)", static_cast<int>(c),
                                   static_cast<int>(j), p.x, p.y, p.z, v.x, v.y, v.z) +
                            " " + stateLine();
        break;
      }
    }
  }
  bool contained = false;
  for (Chain& chain : chains_) {
    for (std::size_t j = 0; j < pointCount; ++j) {
      P3& p = chain.points[j];
      P3& v = chain.velocities[j];
      contained |= containPlanar(p.x);
      contained |= containPlanar(p.y);
      if (!std::isfinite(p.z)) {
        p.z = 0;
        contained = true;
      } else {
        contained |= outside(p.z);
        p.z = std::clamp(p.z, -depthLimit, depthLimit);
      }
      if (!finite(v)) {
        v = {};
        contained = true;
      }
      const double speed = length(v);
      if (speed > speedLimit) {
        v = v * (speedLimit / speed);
        contained = true;
      }
    }
  }
  if (contained) ++containedSteps_;
}

}  // namespace tamsel::app::indicator
