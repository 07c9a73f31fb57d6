#pragma once
// The classifier's view of one swipe: the trace mapped onto the reference keyboard (portrait, 402
// points wide, key pitch 39.5), the resting jitter at its end trimmed, time rebased, then 64 points
// at equal arc-length steps with three scaled values each, plus the path length and duration.
#include <expected>
#include <span>
#include <vector>

#include "swipe/trace_point.h"

namespace tamsel::swipe::DunricFeatures {

inline constexpr float pitch = 39.5f;
inline constexpr int kSamples = 64;
inline constexpr int kValuesPerSample = 3;
inline constexpr int kGlobals = 2;

struct Input {
  std::vector<float> feats;  // 192: per sample x value, y value, time step
  std::vector<float> glob;   // 2: path length value, duration value
  bool operator==(const Input&) const = default;
};

enum class Failure {
  invalidPath,          // too few or many points, non-finite or huge values, time running back
  unsupportedGeometry,  // landscape, or a width outside (7, 2000]
};

// normalize, then clean with eps 1.5, then featurize.
std::expected<Input, Failure> prepare(std::span<const TracePoint> points, float width, bool landscape);
// x rescaled from `width` to the reference width; y and t unchanged.
std::expected<std::vector<TracePoint>, Failure> normalize(std::span<const TracePoint> points, float width,
                                                          bool landscape);
// Drops the run of points within eps of the last one but its first, and rebases time (3 points or more).
std::vector<TracePoint> clean(std::span<const TracePoint> points, double eps);
std::expected<Input, Failure> featurize(std::span<const TracePoint> points);

}  // namespace tamsel::swipe::DunricFeatures
