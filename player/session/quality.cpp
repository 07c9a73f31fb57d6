#include "player/session/quality.h"

#include <cmath>
#include <cstdio>

namespace tamsel::player {

std::vector<Quality> Quality::choices(std::optional<std::int64_t> original) {
  std::vector<Quality> out{Quality::original(original)};
  for (const std::int64_t cap : ladder) {
    if (!original || cap < *original) out.push_back(capped(cap));
  }
  return out;
}

std::string Quality::rate(std::int64_t bitrate) {
  const double x = static_cast<double>(bitrate) / 1'000'000.0;
  char text[64];
  std::snprintf(text, sizeof text, x == std::floor(x) || x >= 10 ? "%.0f Mb/s" : "%.1f Mb/s", x);
  return text;
}

std::string Quality::title() const {
  if (kind == Kind::capped) return rate(bitrate.value_or(0)) + " (transcoded)";
  return bitrate ? "Original (direct play) · " + rate(*bitrate) : "Original (direct play)";
}

}  // namespace tamsel::player
