#pragma once
// The caret-side indicator's motion model: three strokes that fly in from seeded directions, stand
// as level bars for the low, mid and high bands while the user speaks, curl into two counter-rotating
// arcs and a centre dot while the text is finalised (radial capture) and fly apart or fade when the
// indicator is dismissed. It owns no view and no timer: the view calls `step` once per display frame
// and reads `frame`. Deterministic: the same seed, inputs and elapsed times give the same frames.
//
// Model space is a 24 × 24 square centred on (12, 12); y grows with the view's y axis, z toward the
// viewer; angles run from +x toward +y. Every stroke is a polyline of exactly 21 points.
// Main thread only; no locks, no callbacks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/indicator/motion/dictation_indicator_phase.h"
#include "app/indicator/motion/indicator_variation.h"

namespace tamsel::app::indicator {

class DictationIndicatorMotion {
 public:
  static constexpr std::size_t pointCount = 21;

  struct Point3 {
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const Point3&) const = default;
  };
  using Polyline = std::array<Point3, pointCount>;

  // The drawable state of the current mode.
  struct Frame {
    std::vector<std::vector<Point3>> paths;  // one polyline per stroke
    double strokeStart = 0;                  // visible fraction of every path, 0…1
    double strokeEnd = 1;
    double opacity = 1;
    double scale = 1;  // about the centre
    double barBlend = 0;
    std::vector<double> barHeights{0, 0, 0};
    bool arriving = false;
    bool operator==(const Frame&) const = default;
  };

  enum class Mode { arrival, listening, radial, exit, hidden };

  // One animated stroke with the rest shape it keeps.
  struct Chain {
    Polyline points;
    Polyline velocities;
    std::array<double, 20> initialAdjacentRest{};  // segment lengths when the chain was made
    std::array<Point3, 19> initialCurvature{};     // p[i] − 2·p[i+1] + p[i+2] when made
    std::vector<double> exitAdjacentRest;          // 20 lengths from the exit flight's start; empty before
    std::vector<double> exitBendRest;              // 19 lengths |p[i+2] − p[i]| from then; empty before
  };

  // A drawing rectangle (the view's bounds) and the smooth path through one polyline in it: a
  // start point and one cubic Bézier segment per pair of neighbours.
  struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
  };
  struct Point2 {
    double x = 0;
    double y = 0;
    bool operator==(const Point2&) const = default;
  };
  struct Cubic {
    Point2 control1;
    Point2 control2;
    Point2 end;
    bool operator==(const Cubic&) const = default;
  };
  struct Path {
    Point2 start;
    std::vector<Cubic> segments;
  };

  static constexpr double strokeWidth = 2.35;
  static constexpr double fadeExitDuration = 0.2;
  // Switches the containment pass; tests turn it off to see an unguarded chain.
  static inline bool containmentEnabled = true;

  DictationIndicatorMotion(DictationIndicatorPhase phase, DictationIndicatorFrequencyLevels frequencyLevels,
                           std::uint64_t seed, bool reduceMotion);

  void updatePhase(DictationIndicatorPhase phase);
  // Stores the sanitised levels; `step` follows them.
  void updateFrequencyLevels(DictationIndicatorFrequencyLevels levels);
  // Starts the matching ending; returns the seconds after which the indicator has finished.
  double requestDismissal(DictationIndicatorDismissal dismissal);
  // Advances the model by `elapsed` seconds since the previous call (dictation_indicator_physics.cpp).
  void step(double elapsed);

  Frame frame() const;
  bool isHidden() const { return mode_ == Mode::hidden; }
  // Dismissal fades in place instead of flying apart; the view sets it right after creating the model.
  bool fadesOut = false;

  // Diagnostics.
  std::string historyLine() const;
  std::string modeName() const;
  int containedSteps() const { return containedSteps_; }
  const std::string& firstContainment() const { return firstContainment_; }
  const std::string& radialStart() const { return radialStart_; }
  double rawPeak() const;
  double rawPeakSpeed() const;

  // State readers for the controller's notes and for tests.
  Mode mode() const { return mode_; }
  DictationIndicatorPhase phase() const { return phase_; }
  const std::vector<std::string>& history() const { return history_; }
  int stepRun() const { return stepRun_; }
  double modeElapsed() const { return modeElapsed_; }
  double radialElapsed() const { return radialElapsed_; }
  double exitElapsed() const { return exitElapsed_; }
  double exitDuration() const { return exitDuration_; }
  bool pendingCompletedExit() const { return pendingCompletedExit_; }
  DictationIndicatorFrequencyLevels levels() const { return levels_; }
  DictationIndicatorFrequencyLevels targetLevels() const { return targetLevels_; }
  const std::array<Polyline, 3>& bars() const { return bars_; }
  const std::array<Polyline, 3>& barVelocities() const { return barVelocities_; }
  const std::array<Chain, 3>& chains() const { return chains_; }
  const Variation& variation() const { return variation_; }
  // Puts one chain point somewhere, as a diverging integration would; the containment pass must
  // bring it back.
  void placeChainPoint(std::size_t chain, std::size_t point, Point3 position, Point3 velocity);

  // Perspective projection about the rectangle's centre (eye 46 units in front, z within ±12) and
  // the uniform Catmull–Rom spline through the projected points; nothing for fewer than two points.
  static std::optional<Path> path(const std::vector<Point3>& polyline, Rect rect, double scale);
  // `strokes` is the only style: the frame's paths unchanged.
  static std::vector<std::vector<Point3>> styledPaths(const Frame& frame, DictationIndicatorStyle style,
                                                      std::optional<double> blend = std::nullopt);
  // a + t·(b − a), polyline by polyline and point by point, as far as the shorter of each pair.
  static std::vector<std::vector<Point3>> blend(const std::vector<std::vector<Point3>>& a,
                                                const std::vector<std::vector<Point3>>& b, double t);

  // Geometry builders shared by the modes and the physics.
  static std::array<Polyline, 3> barPaths(DictationIndicatorFrequencyLevels levels);
  static std::array<double, 3> radialRotations(double t);
  std::array<Polyline, 3> radialTargets(double t) const;

 private:
  static Chain chain(const Polyline& points, const Polyline& velocities);
  static std::array<Chain, 3> arrivalChains(const std::array<Polyline, 3>& targets,
                                            const std::array<DirectionProfile, 3>& profiles);
  void setMode(Mode mode);
  void startRadialCapture();
  void startExit();
  void chainsFromBars();
  void note(std::string text);
  void flushSteps();
  std::string stepRunEntry() const;
  std::string stateLine() const;
  Frame rawFrame() const;

  // dictation_indicator_physics.cpp
  void stepArrival(double dt);
  void stepRadial(double dt);
  void integrateRadial(double t0, double t1, double h);
  double trackOwnership(int chainIndex, int pointIndex, const std::array<double, 3>& rotations, double time) const;
  void stepExit(double dt);
  void contain();

  Variation variation_;
  bool reduceMotion_;
  DictationIndicatorPhase phase_;
  Mode mode_ = Mode::arrival;
  std::vector<std::string> history_;
  int stepRun_ = 0;
  double stepRunDt_ = -1;
  double modeElapsed_ = 0;
  double radialElapsed_ = 0;
  double exitElapsed_ = 0;
  double exitDuration_ = 0.76;
  bool pendingCompletedExit_ = false;
  DictationIndicatorFrequencyLevels targetLevels_;
  DictationIndicatorFrequencyLevels levels_;
  std::array<Polyline, 3> bars_{};
  std::array<Polyline, 3> barVelocities_{};
  std::array<Chain, 3> chains_{};
  std::vector<Point3> exitDirections_;
  double outerStartAngle_ = 0;
  double middleStartAngle_ = 0;
  int containedSteps_ = 0;
  std::string firstContainment_;
  std::string radialStart_;
};

const char* name(DictationIndicatorMotion::Mode mode);

}  // namespace tamsel::app::indicator
