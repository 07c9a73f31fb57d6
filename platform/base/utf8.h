#pragma once
// UTF-8 written from scalars, and bytes from outside made into UTF-8.
#include <string>
#include <string_view>

namespace tamsel::platform {

// One Unicode scalar value appended as UTF-8 (the caller hands in a scalar: no surrogate, nothing past
// U+10FFFF).
inline void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The bytes as UTF-8: each byte that starts no well-formed sequence (a stray continuation, an overlong
// form, a surrogate, past U+10FFFF, a cut sequence) becomes U+FFFD; well-formed text comes back as it is.
std::string repairedUTF8(std::string_view bytes);

}  // namespace tamsel::platform
