#pragma once
// On Linux: proves the media server's fragmented MP4 starts at time 0, which the generated WebVTT captions rely on.
// AirPlayCaptionZeroAnchor: proves from an origin's fragmented-MP4 initialisation segment and its
// first media segment that every track's first fragment starts at presentation time 0, which the
// generated WebVTT captions (mapped LOCAL 0 = MPEGTS 0) rely on. Only a narrow, plain layout is
// accepted (one video and at most one audio track, empty sample tables, an identity edit or none,
// one moof per segment, followable fragment timing); anything else is refused, never interpreted.
// Its own bounded box reader; pure and synchronous.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace tamsel::player {

struct AirPlayCaptionZeroAnchor {
  enum class Failure { resourceLimit, malformed, unsupported, nonzeroPresentationOrigin };
  static std::string_view caseName(Failure failure);

  struct Evidence {
    struct Track {
      std::uint32_t id = 0;
      std::uint32_t timescale = 0;
      std::int64_t sampleCount = 0;
      std::int64_t firstPresentationTicks = 0;
      bool operator==(const Track&) const = default;
    };
    std::vector<Track> tracks;  // by id
    bool operator==(const Evidence&) const = default;
  };

  static std::expected<Evidence, Failure> validate(std::span<const std::uint8_t> initialization,
                                                   std::span<const std::uint8_t> firstMediaSegment);
};

}  // namespace tamsel::player
