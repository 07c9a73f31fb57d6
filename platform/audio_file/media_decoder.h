#pragma once
// Streams the first audio track of one media file as 16 kHz mono 32-bit floats (FFmpeg: the
// demuxer and decoder, then swresample's default mix-down and resampling), buffer by buffer, so
// that a long file is never held whole in memory.
//
// Only the one file is read: it must be a regular file (a FIFO or device is refused before any read,
// so nothing blocks), FFmpeg reads it through its descriptor alone, every other input it would open
// is refused, and demuxers that read other inputs by design (playlists, concat lists, image
// patterns, manifests) are refused by name.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace tamsel::platform {

struct MediaDecodeError {
  enum class Kind {
    unreadable,    // not opened: missing, not a regular file, or not a media file FFmpeg can open
    noAudio,       // opened, but without an audio track
    readerFailed,  // a refused demuxer, a decoder or resampler failure, or the sink's refusal
  };
  Kind kind;
  std::string reason;
  std::string description() const { return reason; }
};

// Each converted buffer goes to `sink` in order, every sample finite (a damaged stream's NaN or ±∞
// come as 0); a sink returning an error text stops the decode with readerFailed carrying it. Returns
// the number of samples handed over.
std::expected<std::int64_t, MediaDecodeError> decodeMono16k(
    const std::string& path, const std::function<std::expected<void, std::string>(std::span<const float>)>& sink);

}  // namespace tamsel::platform
