#pragma once
// Vector arithmetic on the model's points, for the model's own sources.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/indicator/motion/dictation_indicator_motion.h"

namespace tamsel::app::indicator::motion_math {

using P3 = DictationIndicatorMotion::Point3;

inline P3 operator+(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline P3 operator-(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline P3 operator*(P3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline P3& operator+=(P3& a, P3 b) { return a = a + b; }
inline P3& operator-=(P3& a, P3 b) { return a = a - b; }
inline double length(P3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
inline double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
inline double smoothstep(double x) { return x * x * (3 - 2 * x); }
// Sub-steps of at most `H` seconds: n = max(1, ⌈dt/H − 0.001⌉).
inline int subSteps(double dt, double H) { return std::max(1, static_cast<int>(std::ceil(dt / H - 0.001))); }

// printf-style text for the notes and diagnostic lines.
[[gnu::format(printf, 1, 2)]] inline std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  const int written = std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return std::string(buffer, static_cast<std::size_t>(std::clamp(written, 0, static_cast<int>(sizeof buffer) - 1)));
}

}  // namespace tamsel::app::indicator::motion_math
