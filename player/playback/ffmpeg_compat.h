#pragma once
// What differs between the FFmpeg this machine builds against (Debian 12's 5.1, libavformat 59) and
// later ones, in one place: the unknown-profile constant, a frame's duration, and where a stream's
// Dolby Vision, content light and mastering records live (the stream's side data here, the codec
// parameters' coded side data from FFmpeg 6.1 on). Include only from .cpp files.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamsel::player::ffmpeg {

#ifdef AV_PROFILE_UNKNOWN
inline constexpr int profileUnknown = AV_PROFILE_UNKNOWN;
#else
inline constexpr int profileUnknown = FF_PROFILE_UNKNOWN;
#endif

inline std::int64_t frameDuration(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return frame.duration;
#else
  return frame.pkt_duration;
#endif
}

// The bytes of one stream-level side-data record of that type; an empty span with a null data
// pointer when there is none, with a non-null one for a present but empty record.
struct SideData {
  bool present = false;
  std::span<const std::uint8_t> bytes{};
};

inline SideData streamSideData(const AVStream& stream, AVPacketSideDataType type) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVCodecParameters* parameters = stream.codecpar;
  if (parameters == nullptr || parameters->coded_side_data == nullptr) return {};
  for (int i = 0; i < parameters->nb_coded_side_data; ++i) {
    const AVPacketSideData& entry = parameters->coded_side_data[i];
    if (entry.type == type) return {true, {entry.data, entry.data == nullptr ? 0 : entry.size}};
  }
  return {};
#else
  if (stream.side_data == nullptr) return {};
  for (int i = 0; i < stream.nb_side_data; ++i) {
    const AVPacketSideData& entry = stream.side_data[i];
    if (entry.type == type) return {true, {entry.data, entry.data == nullptr ? 0 : entry.size}};
  }
  return {};
#endif
}

}  // namespace tamsel::player::ffmpeg
