#pragma once
// The blocking bidirectional byte stream under the service link's framed connections
// (the peer-link stream, the local-socket and TCP connections implement it).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tamsel::protocol {

struct ByteStreamError {
  std::string message;  // names the failing step, e.g. "read peer link: connection reset"
  std::string description() const { return message; }
  bool operator==(const ByteStreamError&) const = default;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // A name of the stream for logs.
  virtual std::string label() const = 0;
  // Blocks until at least one byte is available; returns at most `capacity` bytes.
  // An empty result means the stream has ended or was closed.
  virtual std::expected<std::vector<std::uint8_t>, ByteStreamError> read(std::size_t capacity) = 0;
  // Writes all the given bytes.
  virtual std::expected<void, ByteStreamError> write(std::span<const std::uint8_t> bytes) = 0;
  // Closes the stream; a later read returns nothing.
  virtual void close() = 0;
};

}  // namespace tamsel::protocol
