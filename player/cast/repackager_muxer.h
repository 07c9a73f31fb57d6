#pragma once
// On Linux: muxes one HLS segment in memory with FFmpeg for the UPnP renderer this machine serves.
// RepackagerMuxer: one FFmpeg output context of the local road that muxes one fragment into memory:
// fragmented MP4 ("hvc1", the epoch's configuration record, in-band parameter sets stripped) for
// HEVC, MPEG-TS for H.264, with the AAC stream of an audio encoder beside the copied video. The
// header it writes is the epoch's initialisation segment; finish() turns a fragmented output into
// the fragment served against the canonical "init.mp4". Bounded at 64 MiB; a stop ends any write.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "player/cast/hevc_parameter_sets.h"
#include "player/cast/hls_repackager_failure.h"
#include "player/cast/repackager_cancellation.h"
#include "player/playback/ffmpeg_error.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace tamsel::player {

class LocalAirPlayAudioEncoder;

using RepackagerError = std::variant<LocalAirPlayRepackagerFailure, FFmpegError>;
inline std::unexpected<RepackagerError> repackagerRefusal(LocalAirPlayRepackagerFailure::Kind kind) {
  return std::unexpected(RepackagerError(LocalAirPlayRepackagerFailure::of(kind)));
}

// The most bytes a codec configuration (a stream's extradata or a packet's side data) may have.
inline constexpr std::size_t maxCodecConfigurationBytes = 1 << 20;

// Every byte a muxer wrote, and the failure that made its last write fail.
struct RepackagerSink {
  static constexpr std::size_t maxBytes = 64 << 20;
  std::shared_ptr<RepackagerCancellation> cancellation;
  std::vector<std::uint8_t> data;
  std::optional<LocalAirPlayRepackagerFailure> error;
  // The count, or FFmpeg's I/O error with `error` set.
  int append(const std::uint8_t* bytes, int count);
};

class RepackagerMuxer {
 public:
  template <class T>
  using Result = std::expected<T, RepackagerError>;
  using Bytes = std::vector<std::uint8_t>;
  using View = std::span<const std::uint8_t>;

  // Writes the header: fragmented output needs the epoch's HEVC configuration record.
  static Result<std::unique_ptr<RepackagerMuxer>> make(const AVStream& video, const LocalAirPlayAudioEncoder* audio,
                                                       bool fragmented, std::optional<Bytes> configuration,
                                                       std::shared_ptr<RepackagerCancellation> cancellation);
  ~RepackagerMuxer();

  // What the muxer has written so far, after flushing its output (after make(): the header).
  Result<Bytes> written();
  // One packet with times in `inputBase` (its times and stream index are changed).
  Result<void> write(AVPacket& packet, AVRational inputBase, bool audio);
  // Once: the trailer, then the bytes (MPEG-TS), or the fragment with `sequence` that names
  // sample description `description` of `canonical`.
  Result<Bytes> finish(std::optional<View> initialization, std::uint32_t sequence, std::optional<View> canonical,
                       std::optional<std::uint32_t> description);

  const std::map<std::uint32_t, std::int64_t>& firstDTS() const { return firstDTS_; }

 private:
  RepackagerMuxer() = default;
  Result<void> raiseStored(int code, const char* step);

  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  std::unique_ptr<RepackagerSink> sink_;
  bool finished_ = false;
  bool fragmented_ = false;
  std::optional<LocalAirPlayHEVCSamples> hevcSamples_;
  std::optional<Bytes> normalizedConfiguration_;
  std::map<std::uint32_t, std::int64_t> firstDTS_;
  std::int64_t packetBytes_ = 0;
};

}  // namespace tamsel::player
