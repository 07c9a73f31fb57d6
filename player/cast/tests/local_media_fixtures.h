#pragma once
// Media of the local road's tests, made by ffmpeg at test time: short encodes, and an HEVC Main 10
// title of two parameter-set epochs (the second half's PPS differs, its VPS and SPS do not). Also
// the small values the road's tests build: MP4 boxes, subtitle cues, a NaN.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "player/cast/hls_repackager_failure.h"
#include "player/media/cast_subtitle_cue.h"

namespace tamsel::player {
// Test failures name the case by its text.
inline void PrintTo(const LocalAirPlayRepackagerFailure& failure, std::ostream* out) { *out << failure.description(); }
}  // namespace tamsel::player

namespace tamsel::player::testing {

// testsrc at 128×72 and 10 frames a second for `seconds`, encoded with `encoding` into `name`.
std::filesystem::path encodeVideo(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& encoding, double seconds = 0.3);
// H.264 (no B-frames unless `bframes`) with 44.1 kHz AAC in an MP4, a keyframe every 2 s.
std::filesystem::path h264WithAac(const std::filesystem::path& folder, const std::string& name, double seconds,
                                  bool bframes = true);
// 8 s in an MP4 ("hvc1"), a keyframe every 2 s, parameter sets repeated in every keyframe; the PPS
// changes at 4 s (a chroma QP offset).
std::filesystem::path hevcTwoEpochs(const std::filesystem::path& folder);

// That title with the second half's record in its "hvcC" (the same length as the first's): its first
// keyframe then names a PPS that the record lacks, so the plan knows both epochs from the start.
std::filesystem::path hevcTwoEpochsKnown(const std::filesystem::path& folder);

// The two halves of that title muxed apart as fragmented MP4 (ftyp, moov, then a moof and an mdat
// per keyframe, no trailer), without parameter sets in the samples: each half's own "hvcC" is the
// only place its PPS is found. Their raw streams, one after the other, are "halves.hevc".
std::vector<std::filesystem::path> hevcFragmentedHalves(const std::filesystem::path& folder);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
// An MP4 box: its 32-bit size, its four-character `type`, then `payload`.
std::vector<std::uint8_t> box(std::string_view type, const std::vector<std::uint8_t>& payload);
// A cue the test knows to be valid (the calling test fails if it is not).
AirPlaySubtitleCue cue(double start, double end, std::string text);
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct VideoPacket {
  std::vector<std::uint8_t> data;
  bool keyframe = false;
};
struct VideoTrack {
  std::vector<std::uint8_t> extradata;
  std::vector<VideoPacket> packets;
};
// The best video stream's configuration and packets, in file order.
VideoTrack readVideoTrack(const std::filesystem::path& file);

}  // namespace tamsel::player::testing
