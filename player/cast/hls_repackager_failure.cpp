#include "player/cast/hls_repackager_failure.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tamsel::player {

namespace {

std::string codecText(std::int32_t codec) {
  return std::string(avcodec_get_name(static_cast<AVCodecID>(codec))) + " (ID " + std::to_string(codec) + ")";
}

}  // namespace

std::string LocalAirPlayRepackagerFailure::description() const {
  switch (kind) {
    case Kind::unsupportedCodec:
      return "Local casting cannot copy " + codecText(first) + " video; H.264 or HEVC is required. Video is not transcoded.";
    case Kind::unsupportedProfile:
      return "Local casting cannot copy " + codecText(first) + " profile " +
             (second == -99 ? std::string("unknown") : std::to_string(second)) +
             ". Supported profiles are H.264 Baseline/Main/Extended/High (8-bit) and HEVC Main/Main 10. Video is not "
             "transcoded.";
    case Kind::invalidDimensions:
      return "Local casting could not determine valid video dimensions (" + std::to_string(first) + "\u00d7" +
             std::to_string(second) + ").";
    case Kind::unsupportedPixelFormat:
      return "Local casting cannot copy video pixel format ID " + std::to_string(first) +
             "; H.264 requires 8-bit 4:2:0 and HEVC requires 8/10-bit 4:2:0.";
    case Kind::unsupportedDolbyVision:
      return "Local casting cannot preserve this Dolby Vision configuration: " + detail +
             ". Only v1.0 profile 8, compatibility ID 1, BL+RPU without EL or metadata compression is supported.";
    case Kind::unsupportedConfiguration:
      return "The HEVC configuration cannot be copied safely for casting (" + detail + ").";
    case Kind::unsupportedVideo: return "Local casting requires a non-attached video stream.";
    case Kind::unavailableIndex: return "This file does not have a usable bounded random-access video index.";
    case Kind::resourceLimit: return "This file exceeds the local casting preparation or segment resource limit.";
    case Kind::cancelled: return "Local casting was stopped.";
    case Kind::invalidSegment: return "The requested cast segment does not exist.";
    case Kind::failed: return "The device could not prepare this video for casting.";
    case Kind::dolbyVision:
      return "Local casting does not support copying Dolby Vision configuration (including malformed metadata). Video "
             "is not transcoded.";
    case Kind::unavailableFrameRate:
      return "The source does not provide a usable frame rate required for native HEVC HLS playback.";
    case Kind::incompatibleFragment:
      return "The device could not create a fragment compatible with the cast initialization segment and source "
             "timeline.";
  }
  return {};
}

}  // namespace tamsel::player
