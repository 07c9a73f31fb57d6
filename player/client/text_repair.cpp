#include "player/client/text_repair.h"

#include <unicode/unistr.h>

namespace tamsel::player {

std::string textReplacingInvalidUTF8(std::span<const std::uint8_t> bytes) {
  std::string text;
  icu::UnicodeString::fromUTF8(icu::StringPiece(reinterpret_cast<const char*>(bytes.data()), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(text);
  return text;
}

}  // namespace tamsel::player
