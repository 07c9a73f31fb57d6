#pragma once
// UTF-8 and UTF-16 conversions for the simulated desktop, whose fields count in UTF-16 units while
// its wire carries UTF-8.
#include <expected>
#include <string>
#include <string_view>

#include "platform/sim/desk_types.h"

namespace tamsel::platform::sim {

struct TextEncodingError {
  std::string message;
  std::string description() const { return "text encoding: " + message; }
};

// Fails on an invalid or overlong sequence, a surrogate code point or a value beyond U+10FFFF.
std::expected<std::u16string, TextEncodingError> utf16FromUTF8(std::string_view text);
// Fails on an unpaired surrogate.
std::expected<std::string, TextEncodingError> utf8FromUTF16(std::u16string_view text);

// Whether a unit is the first or second half of a surrogate pair.
inline bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A range clamped to a text of n units; a not-found location stands for the end of the text.
TextRange clamp(TextRange range, std::int64_t n);
// The end of the line holding UTF-16 index `index` (lines end at U+000A): the newline's index or
// the text's length.
std::int64_t lineEnd(const std::u16string& text, std::int64_t index);

}  // namespace tamsel::platform::sim
