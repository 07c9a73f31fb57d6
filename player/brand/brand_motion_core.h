#pragma once
// The brand motion mark's model (the player's busy indicator): three chains of 21 points, starting
// as three short vertical bars, captured by springs into two counter-rotating arcs around a dot and
// kept in shape by distance and curvature constraints (position-based dynamics). Geometry is in a
// 24 × 24 design box centred on (12, 12), y down, z toward the viewer. No randomness: the same steps
// give the same states. BrandMotionClock turns frame dates into steps. Main thread; no Qt.
#include <array>
#include <optional>
#include <vector>

namespace tamsel::player::brand {

class BrandMotionCore {
 public:
  struct Point3 {
    double x = 0, y = 0, z = 0;
    bool operator==(const Point3&) const = default;
  };
  struct Point2 {
    double x = 0, y = 0;
  };
  struct Frame {
    std::vector<std::vector<Point3>> paths;  // one per chain: outer, middle, inner
    double strokeStart = 0, strokeEnd = 1, opacity = 1, scale = 1;
  };
  // A cubic Bézier segment of an outline.
  struct Segment {
    Point2 control1, control2, end;
  };
  struct Outline {
    Point2 start;
    std::vector<Segment> segments{};
  };

  static constexpr int pointsPerChain = 21;
  static constexpr double subStep = 1.0 / 120;

  explicit BrandMotionCore(bool reduceMotion);

  // Advances by dt seconds in sub-steps of at most 1/120 s.
  void step(double elapsed);
  Frame frame() const;
  double radialElapsed() const { return radialElapsed_; }

  // The projected Catmull-Rom outline of one chain in `rect` (x, y, width, height) at `scale` view
  // points per design unit; none for fewer than two points.
  static std::optional<Outline> path(const std::vector<Point3>& points, double x, double y, double width,
                                     double height, double scale);
  // The arcs' and dot's targets at t seconds into the capture.
  std::array<std::vector<Point3>, 3> radialTargets(double t) const;

 private:
  struct Chain {
    std::vector<Point3> points, velocities;
    std::vector<double> initialAdjacentRest{};  // 20
    std::vector<Point3> initialCurvature{};     // 19
  };

  void startRadialCapture();
  static std::array<double, 3> radialRotations(double t);
  double trackOwnership(int chain, int point, double t) const;
  void integrateRadial(double t0, double t1, double h);
  void constrainRadialChain(int chain, const std::vector<Point3>& targets, double t);
  static Chain chain(std::vector<Point3> points, std::vector<Point3> velocities);

  bool reduceMotion_;
  double radialElapsed_ = 0;
  std::array<std::vector<Point3>, 3> bars_;
  std::array<Chain, 3> chains_;
  double outerStartAngle_ = 0, middleStartAngle_ = 0;
};

// Feeds the model the time between frames: the first frame makes it; a later frame steps it by the
// time since the previous one clamped to 1/240 … 1/15 s (a stall advances 1/15 s); a frame at the same
// or an earlier date steps nothing. Reduce motion is read only when the model is made.
class BrandMotionClock {
 public:
  static constexpr double minimumStep = 1.0 / 240, maximumStep = 1.0 / 15;
  BrandMotionCore::Frame frame(double date, bool reduceMotion);
  const BrandMotionCore* motion() const { return motion_ ? &*motion_ : nullptr; }

  // The frame `seconds` after a mark appeared, stepped at 60 frames a second (ignores reduce motion).
  static BrandMotionCore::Frame still(double seconds);

 private:
  std::optional<BrandMotionCore> motion_;
  std::optional<double> last_;
};

}  // namespace tamsel::player::brand
