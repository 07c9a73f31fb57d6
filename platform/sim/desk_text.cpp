#include "platform/sim/desk_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/utf8.h"

namespace tamsel::platform::sim {

std::expected<std::u16string, TextEncodingError> utf16FromUTF8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    std::uint32_t point = 0;
    std::size_t extra = 0;
    if (byte < 0x80) {
      point = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      point = byte & 0x1F, extra = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      point = byte & 0x0F, extra = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      point = byte & 0x07, extra = 3;
    } else {
      return std::unexpected(TextEncodingError{"invalid UTF-8 lead byte at " + std::to_string(i)});
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size()) return std::unexpected(TextEncodingError{"truncated UTF-8 sequence at " + std::to_string(i)});
      auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::unexpected(TextEncodingError{"invalid UTF-8 continuation at " + std::to_string(i + k)});
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::unexpected(TextEncodingError{"invalid code point at " + std::to_string(i)});
    }
    if (point >= 0x10000) {
      point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
    i += extra + 1;
  }
  return out;
}

std::expected<std::string, TextEncodingError> utf8FromUTF16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t point = text[i];
    if (isHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1])) {
        return std::unexpected(TextEncodingError{"unpaired surrogate at " + std::to_string(i)});
      }
      point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (isLowSurrogate(text[i])) {
      return std::unexpected(TextEncodingError{"unpaired surrogate at " + std::to_string(i)});
    }
    appendUTF8(out, static_cast<char32_t>(point));
  }
  return out;
}

TextRange clamp(TextRange range, std::int64_t n) {
  std::int64_t location = std::clamp<std::int64_t>(range.location, 0, n);
  std::int64_t length = std::clamp<std::int64_t>(range.length, 0, n - location);
  return {location, length};
}

std::int64_t lineEnd(const std::u16string& text, std::int64_t index) {
  auto end = text.find(u'\n', static_cast<std::size_t>(index));
  return end == std::u16string::npos ? static_cast<std::int64_t>(text.size()) : static_cast<std::int64_t>(end);
}

}  // namespace tamsel::platform::sim
