#pragma once
// Text a peer chose (an Origin header, a program's name), made fit for one log line: at most
// `bound` bytes of it, every byte outside printable ASCII and every backslash and double quote
// written as "\xNN", and "…" where it was cut. A peer can neither forge a line nor fill the log.
#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel::platform {

inline constexpr std::size_t peerTextBound = 80;

inline std::string peerText(std::string_view text, std::size_t bound = peerTextBound) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    const bool plain = byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"';
    const std::size_t width = plain ? 1 : 4;
    if (out.size() + width > bound) return out + "…";
    if (plain) {
      out.push_back(static_cast<char>(byte));
    } else {
      out += "\\x";
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xf]);
    }
  }
  return out;
}

}  // namespace tamsel::platform
