#pragma once
// Cuts a ByteStream into frames. Owned by the one thread that reads its connection; no lock.
// After an error the position in the stream is undefined: the caller ends the connection.
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "protocol/wire/byte_stream.h"
#include "protocol/wire/frame.h"

namespace tamsel::protocol {

struct FrameReaderError {
  std::variant<FrameError, ByteStreamError> cause;
  std::string description() const;
  bool operator==(const FrameReaderError&) const = default;
};

class FrameReader {
 public:
  // `maximumFrameBytes` bounds the body (kind byte and payload), inclusive.
  FrameReader(ByteStream& stream, std::int64_t maximumFrameBytes);

  // The bound for the frames after the one being read (a server reads its peer's hello under a
  // lower one).
  void setMaximumFrameBytes(std::int64_t maximumFrameBytes) { maximumFrameBytes_ = maximumFrameBytes; }

  // The next whole frame; nothing at a clean end of the stream (also inside a length prefix).
  std::expected<std::optional<Frame>, FrameReaderError> next();

 private:
  // Reads until n bytes are buffered; false when the stream ends first (the buffer unchanged).
  std::expected<bool, ByteStreamError> fill(std::size_t n);
  std::span<const std::uint8_t> front(std::size_t n) const { return std::span(buffer_).subspan(start_, n); }
  void consume(std::size_t n);
  std::size_t buffered() const { return buffer_.size() - start_; }

  ByteStream& stream_;
  std::int64_t maximumFrameBytes_;
  Bytes buffer_;           // bytes read and not yet consumed start at start_
  std::size_t start_ = 0;
};

}  // namespace tamsel::protocol
