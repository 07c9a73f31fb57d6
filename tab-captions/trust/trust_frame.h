#pragma once
// One message inside the sealed channel: a 4-byte big-endian length (1 + body size), the type byte,
// the body. Exactly one frame fills a channel message: no trailing data, no partial frame.
#include <cstdint>
#include <expected>

#include "tab-captions/trust/trust.h"

namespace tamsel::tab_captions {

struct TrustFrame {
  static constexpr std::uint8_t message = 0x00;
  static constexpr std::uint8_t audio = 0x01;
  static constexpr std::uint8_t tabMessage = 0x80;  // a JSON tab message, both ways
  static constexpr std::uint8_t tabAudio = 0x81;    // a binary audio frame from the extension

  std::uint8_t type = 0;
  Bytes body;

  Bytes encoded() const;
  // malformed "frame of N bytes" under 5 bytes, "frame length L in N bytes" when L ≠ N − 4.
  static std::expected<TrustFrame, TrustError> decoding(ByteView bytes);

  bool operator==(const TrustFrame&) const = default;
};

}  // namespace tamsel::tab_captions
