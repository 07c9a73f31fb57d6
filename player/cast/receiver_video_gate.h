#pragma once
// On Linux: whether a UPnP renderer can decode a local title's video as it is, so it is copied, not transcoded.
// LocalAirPlayVideoGate: whether a receiver can decode a video stream as it is, so that the local
// road may copy it without transcoding: H.264 8-bit 4:2:0 (Baseline, Constrained Baseline, Main,
// Extended, High), HEVC Main or Main 10 in 8- or 10-bit 4:2:0, and of Dolby Vision only profile 8
// over a PQ Main 10 base layer. The first failing rule decides. Pure; any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "player/cast/hls_repackager_failure.h"
#include "player/media/stream_info.h"

struct AVStream;

namespace tamsel::player {

// The codec parameters the gate reads (FFmpeg's numbering), with the stream's Dolby Vision record.
struct LocalCastVideoParameters {
  std::int32_t codecId = 0;
  std::int32_t profile = -99;  // unknown
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pixelFormat = -1;  // unset
  std::int32_t colorPrimaries = 2;  // unspecified
  std::int32_t colorTransfer = 2;
  std::int32_t colorSpace = 2;
  std::vector<std::uint8_t> extradata;
  std::optional<DolbyVisionMetadata> dolbyVision;

  static LocalCastVideoParameters of(const AVStream& stream);
};

class LocalAirPlayVideoGate {
 public:
  using Failure = LocalAirPlayRepackagerFailure;
  // The decoder configuration record's reading.
  struct Header {
    std::int32_t profile = 0;
    std::int32_t chromaFormat = 0;  // 1 is 4:2:0
    std::int32_t bitDepth = 0;      // the larger of luma and chroma
    bool operator==(const Header&) const = default;
  };

  static std::expected<void, Failure> validate(const LocalCastVideoParameters& parameters);
  // The AVC or HEVC decoder configuration record in the extradata; none when it is absent or breaks
  // any rule of its layout.
  static std::optional<Header> configuration(const LocalCastVideoParameters& parameters, bool h264);
};

}  // namespace tamsel::player
