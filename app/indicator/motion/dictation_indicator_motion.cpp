#include "app/indicator/motion/dictation_indicator_motion.h"

#include <numbers>

#include "app/indicator/motion/point3_math.h"

namespace tamsel::app::indicator {

using namespace motion_math;
using Motion = DictationIndicatorMotion;

namespace {

constexpr double outerSweep = 4.974188368183839;   // 285°
constexpr double middleSweep = 4.71238898038469;   // 270°
constexpr double capturedAt = 0.72;
constexpr double epsilon = 1e-6;  // guards the exit direction's divisions                // a completed exit waits for this much capture
constexpr std::size_t historyLimit = 48;
constexpr double barX[3] = {7, 12, 17};

float sanitizedLevel(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

double peak(const std::array<Motion::Polyline, 3>& sets) {
  double best = 0;
  for (const auto& set : sets)
    for (const P3& p : set) best = std::max({best, std::abs(p.x - 12), std::abs(p.y - 12), std::abs(p.z)});
  return best;
}

double peakSpeed(const std::array<Motion::Polyline, 3>& sets) {
  double best = 0;
  for (const auto& set : sets)
    for (const P3& v : set) best = std::max(best, length(v));
  return best;
}

std::array<Motion::Polyline, 3> chainPoints(const std::array<Motion::Chain, 3>& chains) {
  return {chains[0].points, chains[1].points, chains[2].points};
}

std::array<Motion::Polyline, 3> chainVelocities(const std::array<Motion::Chain, 3>& chains) {
  return {chains[0].velocities, chains[1].velocities, chains[2].velocities};
}

std::vector<std::vector<P3>> asPaths(const std::array<Motion::Polyline, 3>& sets) {
  std::vector<std::vector<P3>> paths;
  for (const auto& set : sets) paths.emplace_back(set.begin(), set.end());
  return paths;
}

}  // namespace

std::string DictationIndicatorPhase::text() const {
  switch (kind) {
    case Kind::listening: return "listening";
    case Kind::markedText: return "markedText";
    case Kind::finalizing: return submitPending ? "finalizing(submitPending: true)" : "finalizing(submitPending: false)";
  }
  return "listening";
}

const char* name(DictationIndicatorDismissal dismissal) {
  switch (dismissal) {
    case DictationIndicatorDismissal::completed: return "completed";
    case DictationIndicatorDismissal::cancelled: return "cancelled";
    case DictationIndicatorDismissal::failed: return "failed";
  }
  return "completed";
}

DictationIndicatorFrequencyLevels DictationIndicatorFrequencyLevels::sanitized() const {
  return {sanitizedLevel(low), sanitizedLevel(mid), sanitizedLevel(high)};
}

const char* name(Motion::Mode mode) {
  switch (mode) {
    case Motion::Mode::arrival: return "arrival";
    case Motion::Mode::listening: return "listening";
    case Motion::Mode::radial: return "radial";
    case Motion::Mode::exit: return "exit";
    case Motion::Mode::hidden: return "hidden";
  }
  return "hidden";
}

Motion::DictationIndicatorMotion(DictationIndicatorPhase phase, DictationIndicatorFrequencyLevels frequencyLevels,
                                 std::uint64_t seed, bool reduceMotion)
    : variation_(Variation::fromSeed(seed)),
      reduceMotion_(reduceMotion),
      phase_(phase),
      targetLevels_(frequencyLevels.sanitized()),
      levels_(targetLevels_),
      bars_(barPaths(DictationIndicatorFrequencyLevels::zero())),
      chains_(arrivalChains(bars_, variation_.entrance)) {
  if (phase.isFinalizing()) startRadialCapture();
}

std::array<Motion::Polyline, 3> Motion::barPaths(DictationIndicatorFrequencyLevels levels) {
  const double values[3] = {levels.low, levels.mid, levels.high};
  std::array<Polyline, 3> bars;
  for (std::size_t i = 0; i < 3; ++i) {
    const double e = clamp01((values[i] - 0.14) / 0.78);
    const double m = 3.7 + 12.3 * std::pow(e, 0.68);
    for (std::size_t j = 0; j < pointCount; ++j) bars[i][j] = {barX[i], 12 - m / 2 + m * static_cast<double>(j) / 20, 0};
  }
  return bars;
}

Motion::Chain Motion::chain(const Polyline& points, const Polyline& velocities) {
  Chain made;
  made.points = points;
  made.velocities = velocities;
  for (std::size_t k = 0; k < 20; ++k) made.initialAdjacentRest[k] = length(points[k + 1] - points[k]);
  for (std::size_t k = 0; k < 19; ++k) made.initialCurvature[k] = points[k] - points[k + 1] * 2 + points[k + 2];
  return made;
}

std::array<Motion::Chain, 3> Motion::arrivalChains(const std::array<Polyline, 3>& targets,
                                                   const std::array<DirectionProfile, 3>& profiles) {
  std::array<Chain, 3> chains;
  for (std::size_t i = 0; i < 3; ++i) {
    const DirectionProfile& pr = profiles[i];
    const double s = 0.13 * length(targets[i][20] - targets[i][0]);
    const double E = 2.15 * pr.distance;
    Polyline points, velocities;
    for (std::size_t j = 0; j < pointCount; ++j) {
      const double c = static_cast<double>(j) / 20 - 0.5;
      const double D = 1 - std::abs(c);
      points[j] = {12 + pr.x * pr.distance - pr.y * s * c, 12 + pr.y * pr.distance + pr.x * s * c,
                   pr.distance * pr.z + pr.depthBend * c * 0.28};
      velocities[j] = {-pr.y * pr.bend * D * 0.7 - pr.x * E, pr.x * pr.bend * D * 0.7 - pr.y * E, -0.78 * E * pr.z};
    }
    chains[i] = chain(points, velocities);
  }
  return chains;
}

std::array<double, 3> Motion::radialRotations(double t) {
  constexpr double degrees = 0.017453292519943295;
  return {(-45 * t - 224.99999999999997 * (1 - std::exp(-t / 0.19))) * degrees,
          (55 * t + 224.31315789473683 * (1 - std::exp(-t / 0.21))) * degrees, 0};
}

std::array<Motion::Polyline, 3> Motion::radialTargets(double t) const {
  const std::array<double, 3> r = radialRotations(t);
  const double R0 = 8.4 + 0.16 * std::sin(3.4 * t);
  const double R1 = (R0 + 0.4) * 0.5;
  std::array<Polyline, 3> targets;
  for (std::size_t i = 0; i < pointCount; ++i) {
    const double fraction = static_cast<double>(i) / 20;
    const double outer = outerStartAngle_ + r[0] - fraction * outerSweep;
    const double middle = middleStartAngle_ + r[1] + fraction * middleSweep;
    const double dot = static_cast<double>(i) * 2 * std::numbers::pi / 20 - std::numbers::pi / 2;
    targets[0][20 - i] = {12 + R0 * std::cos(outer), 12 + R0 * std::sin(outer), 0};
    targets[1][20 - i] = {12 + R1 * std::cos(middle), 12 + R1 * std::sin(middle), 0};
    targets[2][i] = {12 + 0.4 * std::cos(dot), 12 + 0.4 * std::sin(dot), 0};
  }
  return targets;
}

void Motion::updatePhase(DictationIndicatorPhase phase) {
  const DictationIndicatorPhase old = phase_;
  if (old == phase) return;
  note("phase " + phase.text());
  phase_ = phase;
  if (phase.isFinalizing() && !old.isFinalizing() && mode_ != Mode::exit && mode_ != Mode::hidden) startRadialCapture();
}

void Motion::updateFrequencyLevels(DictationIndicatorFrequencyLevels levels) {
  const DictationIndicatorFrequencyLevels s = levels.sanitized();
  if (s.isZero() != targetLevels_.isZero()) note(format("levels %.2f %.2f %.2f", s.low, s.mid, s.high));
  targetLevels_ = s;
}

void Motion::chainsFromBars() {
  for (std::size_t i = 0; i < 3; ++i) chains_[i] = chain(bars_[i], barVelocities_[i]);
}

void Motion::startRadialCapture() {
  radialStart_ = stateLine();
  setMode(Mode::radial);
  pendingCompletedExit_ = false;
  modeElapsed_ = 0;
  radialElapsed_ = 0;
  chainsFromBars();
  const P3 outerHead = chains_[0].points[0];
  const P3 middleHead = chains_[1].points[0];
  outerStartAngle_ = std::atan2(outerHead.y - 12, outerHead.x - 12) + outerSweep;
  middleStartAngle_ = std::atan2(middleHead.y - 12, middleHead.x - 12) - middleSweep;
  if (reduceMotion_) {
    radialElapsed_ = capturedAt;
    const auto targets = radialTargets(capturedAt);
    for (std::size_t i = 0; i < 3; ++i) chains_[i] = chain(targets[i], Polyline{});
  }
}

void Motion::startExit() {
  if (mode_ == Mode::listening) chainsFromBars();
  setMode(Mode::exit);
  exitElapsed_ = 0;
  pendingCompletedExit_ = false;
  if (fadesOut) {
    exitDuration_ = fadeExitDuration;
    return;
  }
  exitDuration_ = reduceMotion_ ? 0.18 : 0.76;
  if (reduceMotion_) return;
  exitDirections_.clear();
  for (std::size_t k = 0; k < 3; ++k) {
    const DirectionProfile& profile = variation_.escape[k];
    const P3 p0 = chains_[k].points[0];
    const P3 v0 = chains_[k].velocities[0];
    const auto unit = [](double x, double y) {
      const double l = std::max(std::hypot(x, y), epsilon);
      return std::array<double, 2>{x / l, y / l};
    };
    const auto b = unit(profile.x, profile.y);
    const auto c = std::hypot(p0.x - 12, p0.y - 12) > 0.05 ? unit(p0.x - 12, p0.y - 12) : b;
    const auto f = std::hypot(v0.x, v0.y) > 0.05 ? unit(v0.x, v0.y) : b;
    std::array<double, 2> m{0.55 * b[0] + 0.82 * c[0] + 0.44 * f[0], 0.55 * b[1] + 0.82 * c[1] + 0.44 * f[1]};
    const double lead = c[0] * m[0] + c[1] * m[1];
    if (lead < 0.28) m = {m[0] + c[0] * (0.28 - lead), m[1] + c[1] * (0.28 - lead)};
    m = unit(m[0], m[1]);
    const P3 direction{m[0], m[1], 0.42 * profile.z};
    exitDirections_.push_back(direction * (1 / std::max(length(direction), epsilon)));
  }
  for (std::size_t k = 0; k < 3; ++k) {
    Chain& c = chains_[k];
    c.exitAdjacentRest.resize(20);
    c.exitBendRest.resize(19);
    for (std::size_t i = 0; i < 20; ++i) c.exitAdjacentRest[i] = length(c.points[i + 1] - c.points[i]);
    for (std::size_t i = 0; i < 19; ++i) c.exitBendRest[i] = length(c.points[i + 2] - c.points[i]);
    c.velocities[0] += exitDirections_[k] * 42;
  }
}

double Motion::requestDismissal(DictationIndicatorDismissal dismissal) {
  note(std::string("dismiss ") + name(dismissal) + " in " + name(mode_));
  if (mode_ == Mode::hidden) return 0;
  if (mode_ == Mode::exit) return std::max(exitDuration_ - exitElapsed_, 0.0);
  if (!fadesOut && dismissal == DictationIndicatorDismissal::completed) {
    if (mode_ != Mode::radial) startRadialCapture();
    if (radialElapsed_ < capturedAt) {
      pendingCompletedExit_ = true;
      return (capturedAt - radialElapsed_) + (reduceMotion_ ? 0.18 : 0.76);
    }
  }
  startExit();
  return exitDuration_;
}

Motion::Frame Motion::rawFrame() const {
  Frame frame;
  const auto chains = chainPoints(chains_);
  switch (mode_) {
    case Mode::arrival:
      if (reduceMotion_) {
        frame.paths = asPaths(bars_);
      } else {
        const double r = 1 - clamp01(modeElapsed_ / 0.32);
        frame.paths = asPaths(chains);
        frame.scale = 0.86 + 0.14 * (1 - r * r * r);
      }
      break;
    case Mode::listening: frame.paths = asPaths(bars_); break;
    case Mode::radial: frame.paths = asPaths(chains); break;
    case Mode::exit: {
      frame.paths = asPaths(chains);
      const double e = clamp01(exitElapsed_ / exitDuration_);
      if (reduceMotion_ || fadesOut) {
        frame.opacity = 1 - smoothstep(e);
      } else {
        const double s = smoothstep(clamp01((e - 0.04) / 0.9));
        frame.strokeStart = s;
        frame.opacity = 1 - smoothstep(clamp01((s - 0.82) / 0.18));
      }
      break;
    }
    case Mode::hidden:
      frame.paths = asPaths(bars_);
      frame.opacity = 0;
      break;
  }
  return frame;
}

Motion::Frame Motion::frame() const {
  Frame frame = rawFrame();
  for (std::size_t i = 0; i < 3; ++i) frame.barHeights[i] = length(bars_[i][20] - bars_[i][0]);
  if (mode_ == Mode::listening) frame.barBlend = 1;
  if (mode_ == Mode::arrival) frame.barBlend = reduceMotion_ ? 1 : smoothstep(clamp01(modeElapsed_ / 0.32));
  frame.arriving = mode_ == Mode::arrival;
  return frame;
}

void Motion::setMode(Mode mode) {
  if (mode == mode_) return;
  note(std::string("mode ") + name(mode_) + "\u2192" + name(mode));
  mode_ = mode;
}

void Motion::note(std::string text) {
  flushSteps();
  history_.push_back(std::move(text));
  if (history_.size() > historyLimit)
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - historyLimit));
}

std::string Motion::stepRunEntry() const { return format("step\u00D7%d dt=%.4f", stepRun_, stepRunDt_); }

void Motion::flushSteps() {
  if (stepRun_ <= 0) return;
  history_.push_back(stepRunEntry());
  stepRun_ = 0;
}

std::string Motion::historyLine() const {
  std::string line;
  for (const std::string& entry : history_) line += (line.empty() ? "" : "; ") + entry;
  if (stepRun_ >= 1) line += (line.empty() ? "" : "; ") + stepRunEntry();
  return line;
}

std::string Motion::modeName() const { return name(mode_); }

double Motion::rawPeak() const { return peak(chainPoints(chains_)); }

double Motion::rawPeakSpeed() const { return peakSpeed(chainVelocities(chains_)); }

std::string Motion::stateLine() const {
  return format(
      "mode=%s modeElapsed=%.4f radialElapsed=%.4f exitElapsed=%.4f levels=%.3f/%.3f/%.3f barPeak=%.3f "
      "barSpeed=%.1f chainPeak=%.3f chainSpeed=%.1f",
      name(mode_), modeElapsed_, radialElapsed_, exitElapsed_, levels_.low, levels_.mid, levels_.high, peak(bars_),
      peakSpeed(barVelocities_), rawPeak(), rawPeakSpeed());
}

void Motion::placeChainPoint(std::size_t chain, std::size_t point, Point3 position, Point3 velocity) {
  chains_.at(chain).points.at(point) = position;
  chains_.at(chain).velocities.at(point) = velocity;
}

std::optional<Motion::Path> Motion::path(const std::vector<Point3>& polyline, Rect rect, double scale) {
  if (polyline.size() < 2) return std::nullopt;
  const double midX = rect.x + rect.width / 2;
  const double midY = rect.y + rect.height / 2;
  std::vector<Point2> q;
  q.reserve(polyline.size());
  for (const Point3& p : polyline) {
    const double w = p.z > -12 ? 46 / (46 - std::min(p.z, 12.0)) : 46.0 / 58;
    q.push_back({(p.x - 12) * w * scale + midX, (p.y - 12) * w * scale + midY});
  }
  const auto at = [&](std::ptrdiff_t i) {
    return q[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(q.size()) - 1))];
  };
  Path path{q.front(), {}};
  for (std::ptrdiff_t i = 0; i + 1 < static_cast<std::ptrdiff_t>(q.size()); ++i) {
    const Point2 a = at(i - 1), b = at(i), c = at(i + 1), d = at(i + 2);
    path.segments.push_back({{b.x + (c.x - a.x) / 6, b.y + (c.y - a.y) / 6},
                             {c.x - (d.x - b.x) / 6, c.y - (d.y - b.y) / 6},
                             c});
  }
  return path;
}

std::vector<std::vector<Motion::Point3>> Motion::styledPaths(const Frame& frame, DictationIndicatorStyle,
                                                             std::optional<double>) {
  return frame.paths;
}

std::vector<std::vector<Motion::Point3>> Motion::blend(const std::vector<std::vector<Point3>>& a,
                                                       const std::vector<std::vector<Point3>>& b, double t) {
  std::vector<std::vector<Point3>> out(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t n = std::min(a[i].size(), b[i].size());
    for (std::size_t j = 0; j < n; ++j) out[i].push_back(a[i][j] + (b[i][j] - a[i][j]) * t);
  }
  return out;
}

}  // namespace tamsel::app::indicator
