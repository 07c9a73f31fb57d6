#pragma once
// The HDR parts of a video format description, as the byte records renderers read: content light
// level (4 bytes) and mastering display colour volume (24 bytes), big-endian. Pure code, so the
// records stay checked on a platform whose renderer decodes no compressed video.
#include <array>
#include <cstdint>
#include <optional>

struct AVContentLightMetadata;
struct AVMasteringDisplayMetadata;

namespace tamsel::player {

// round(scale · num/den) (halves away from zero) for 0 ≤ num/den ≤ maximum that fits 32 bits; none
// otherwise.
std::optional<std::uint32_t> hdrScaledRational(int num, int den, double scale, double maximum);
// MaxCLL then MaxFALL as 16-bit values; none when either reaches 65536.
std::optional<std::array<std::uint8_t, 4>> contentLightLevelInfo(const AVContentLightMetadata& light);
// Green, blue, red and white point chromaticities in units of 0.00002 (16 bits each), then max and
// min luminance in units of 0.0001 cd/m² (32 bits each); none unless all are present and sound.
std::optional<std::array<std::uint8_t, 24>> masteringDisplayColorVolume(const AVMasteringDisplayMetadata& display);

}  // namespace tamsel::player
