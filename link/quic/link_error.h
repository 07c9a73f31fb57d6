#pragma once
// The link library's one error: a kind that becomes the status at its boundary (-1, -2 not paired,
// -3 timed out) and the text handed to the caller.
#include <cstdint>
#include <string>

namespace tamsel::link::quic {

struct LinkError {
  enum class Kind { other, permissionDenied, timedOut, connectionAborted };
  Kind kind = Kind::other;
  std::string text;

  std::string description() const { return text; }
  bool operator==(const LinkError&) const = default;

  std::int32_t status() const {
    switch (kind) {
      case Kind::permissionDenied: return -2;
      case Kind::timedOut: return -3;
      default: return -1;
    }
  }
};

// What a peer's refusal of this node (application close 403) reads as.
inline LinkError notPairedError() { return {LinkError::Kind::permissionDenied, "not paired with this computer"}; }
inline LinkError linkClosedError() { return {LinkError::Kind::connectionAborted, "link closed"}; }

inline constexpr std::uint64_t notPairedCode = 403;

}  // namespace tamsel::link::quic
