#pragma once
// On Linux: writes the fragmented MP4 boxes of the HEVC segments this machine serves to a UPnP renderer.
// LocalAirPlayMP4: the fragmented MP4 boxes of the local road's HEVC segments. It checks the narrow
// shape FFmpeg's mp4 muxer writes, merges the parameter-set epochs' initialisation segments into the
// one canonical "init.mp4" (sample description k + 1 is epoch k), turns one muxed segment into a
// bare fragment with its sequence number that provably keeps the source timeline, and derives the
// HLS CODECS text. Nothing is built from nothing: outputs are the muxer's bytes with fields patched,
// one field inserted or one box spliced, and any departure from the shape fails. Pure; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/cast/hls_repackager_failure.h"
#include "player/media/stream_info.h"

namespace tamsel::player {

class LocalAirPlayMP4 {
 public:
  using Failure = LocalAirPlayRepackagerFailure;
  using Bytes = std::vector<std::uint8_t>;
  using View = std::span<const std::uint8_t>;
  template <class T>
  using Result = std::expected<T, Failure>;

  // One box of a buffer: its four type bytes, the whole box and its body as absolute offsets.
  struct Box {
    std::array<char, 4> type{};
    std::size_t begin = 0, end = 0;  // the whole box, header included
    std::size_t payload = 0;         // where the body starts (it ends with the box)
    bool is(std::string_view name) const { return name.size() == 4 && std::equal(type.begin(), type.end(), name.begin()); }
    std::size_t size() const { return end - begin; }
    std::size_t headerSize() const { return payload - begin; }
    std::size_t payloadSize() const { return end - payload; }
  };
  struct Range {
    std::size_t begin = 0, end = 0;
  };
  // The video track's boxes: the first moov, its first trak, and their single mdia … stsd.
  struct VideoPath {
    Box moov, trak, mdia, minf, stbl, stsd;
  };

  static Result<std::uint64_t> integer(View buffer, std::size_t offset, std::size_t count);
  static Result<void> store(std::uint64_t value, Bytes& buffer, std::size_t offset, std::size_t count);
  // One level of boxes, not descending; at most 100000.
  static Result<std::vector<Box>> boxes(View buffer, std::optional<Range> range = std::nullopt);
  // The one child of that type (none and several fail alike).
  static Result<Box> child(std::string_view type, const Box& parent, View buffer);
  static Result<VideoPath> videoPath(View initialization);
  // The video stsd's 1 to 8 "hvc1" entries.
  static Result<std::vector<Box>> videoEntries(View initialization);
  static Result<void> validateInitialization(View initialization);
  // The epochs' initialisation segments (1 to 8, differing only in their entry's hvcC) as one.
  static Result<Bytes> canonicalInitialization(std::span<const Bytes> epochs);
  // The fragment with `index` (1 to count) inserted as the video tfhd's sample description index.
  static Result<Bytes> selectingDescription(View fragment, std::uint32_t index, std::uint32_t count);
  // The muxer's output for one segment without its initialisation prefix, with `sequence` as its
  // fragment number, after proving every track starts at firstDTS (track_ID → decode time) and that
  // the runs tile the mdat.
  static Result<Bytes> fragment(View output, View initialization, std::uint64_t sequence,
                                const std::map<std::uint32_t, std::int64_t>& firstDTS);
  // The first entry's hvcC payload.
  static Result<Bytes> hevcConfiguration(View initialization);
  // "hvc1.2.4.L153.B0" and the like.
  static Result<std::string> hevcCodec(View initialization);
  // The first entry's single Dolby Vision box is a "dvvC" carrying `configuration` as RPU + BL.
  static Result<void> validateDolbyVision(View initialization, const DolbyVisionConfiguration& configuration);
};

}  // namespace tamsel::player
