#include "tab-captions/trust/trust_frame.h"

#include <string>

#include "platform/base/check.h"

namespace tamsel::tab_captions {

Bytes TrustFrame::encoded() const {
  TAMSEL_CHECK(body.size() <= 0xFFFFFFFEu, "TrustFrame: a body of at most 2^32 - 2 bytes");
  const auto length = static_cast<std::uint32_t>(body.size() + 1);
  Bytes out;
  out.reserve(body.size() + 5);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::expected<TrustFrame, TrustError> TrustFrame::decoding(ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n < 5) return std::unexpected(TrustError::malformed("frame of " + std::to_string(n) + " bytes"));
  const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  if (length != n - 4) {
    return std::unexpected(
        TrustError::malformed("frame length " + std::to_string(length) + " in " + std::to_string(n) + " bytes"));
  }
  return TrustFrame{bytes[4], Bytes(bytes.begin() + 5, bytes.end())};
}

}  // namespace tamsel::tab_captions
