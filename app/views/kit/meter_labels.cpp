#include "app/views/kit/meter_labels.h"

#include <cmath>
#include <cstdio>

namespace tamsel::app::views::InputLevelMeter {

namespace {

constexpr const char* minus = "\u2212";

std::string magnitude(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", std::abs(x));
  return (x <= -0.05 ? std::string(minus) : std::string()) + text;
}

}  // namespace

std::string lufsText(double lufs) {
  if (lufs <= -69.95) return std::string(minus) + "\u221E";
  return magnitude(lufs);
}

std::string peakText(double db) {
  if (!std::isfinite(db)) return std::string(minus) + "\u221E dBFS";
  return magnitude(db) + " dBFS";
}

}  // namespace tamsel::app::views::InputLevelMeter
