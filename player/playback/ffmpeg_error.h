#pragma once
// FFmpeg failures and missing streams or decoders as values with a text, and the one error type of
// the engine's FFmpeg-facing work: the byte source's own failure (which wins over the I/O error
// FFmpeg saw), FFmpeg's code, or a missing stream or decoder.
#include <cstdint>
#include <string>
#include <variant>

#include "player/media/byte_source.h"

namespace tamsel::player {

// FFmpeg's message for an error code (av_strerror).
std::string ffmpegMessage(int code);

struct FFmpegError {
  std::string call;  // the call and what it failed on: "avformat_open_input movie.mkv"
  std::int32_t code = 0;  // a negative AVERROR value
  bool operator==(const FFmpegError&) const = default;

  // "av_read_frame movie.mkv: Input/output error (-5)"
  std::string description() const;
};

struct MediaError {
  enum class Kind { noStream, noDecoder };
  Kind kind = Kind::noStream;
  std::string text;  // which stream
  bool operator==(const MediaError&) const = default;

  static MediaError noStream(std::string text) { return {Kind::noStream, std::move(text)}; }
  static MediaError noDecoder(std::string text) { return {Kind::noDecoder, std::move(text)}; }
  // "no stream: <text>", "no decoder: <text>"
  std::string description() const;
};

using MediaFailure = std::variant<ByteSourceError, FFmpegError, MediaError>;
std::string description(const MediaFailure& failure);

}  // namespace tamsel::player
