#include "player/playback/hdr_description.h"

#include <cmath>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

namespace tamsel::player {

namespace {

constexpr double max32 = 4294967295.0;

template <std::size_t N>
void putBigEndian(std::array<std::uint8_t, N>& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

}  // namespace

std::optional<std::uint32_t> hdrScaledRational(int num, int den, double scale, double maximum) {
  if (num < 0 || den <= 0) return std::nullopt;
  const double v = static_cast<double>(num) / den;
  if (!std::isfinite(v) || v > maximum) return std::nullopt;
  const double scaled = std::round(scale * v);
  if (scaled < 0 || scaled > max32) return std::nullopt;
  return static_cast<std::uint32_t>(scaled);
}

std::optional<std::array<std::uint8_t, 4>> contentLightLevelInfo(const AVContentLightMetadata& light) {
  if (light.MaxCLL >= 65536 || light.MaxFALL >= 65536) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  putBigEndian(bytes, 0, light.MaxCLL, 2);
  putBigEndian(bytes, 2, light.MaxFALL, 2);
  return bytes;
}

std::optional<std::array<std::uint8_t, 24>> masteringDisplayColorVolume(const AVMasteringDisplayMetadata& display) {
  if (!display.has_primaries || !display.has_luminance) return std::nullopt;
  // FFmpeg keeps red, green, blue; the record wants green, blue, red.
  const AVRational order[8] = {display.display_primaries[1][0], display.display_primaries[1][1],
                               display.display_primaries[2][0], display.display_primaries[2][1],
                               display.display_primaries[0][0], display.display_primaries[0][1],
                               display.white_point[0],          display.white_point[1]};
  std::array<std::uint8_t, 24> bytes{};
  for (int i = 0; i < 8; ++i) {
    const auto kept = hdrScaledRational(order[i].num, order[i].den, 50000, 1.0);
    if (!kept || *kept > 0xFFFF) return std::nullopt;  // a chromaticity ≤ 1 always fits 16 bits
    putBigEndian(bytes, 2 * i, *kept, 2);
  }
  const auto max = hdrScaledRational(display.max_luminance.num, display.max_luminance.den, 10000, 429496.7295);
  const auto min = hdrScaledRational(display.min_luminance.num, display.min_luminance.den, 10000, 429496.7295);
  if (!max || !min || av_cmp_q(display.min_luminance, display.max_luminance) > 0) return std::nullopt;
  putBigEndian(bytes, 16, *max, 4);
  putBigEndian(bytes, 20, *min, 4);
  return bytes;
}

}  // namespace tamsel::player
