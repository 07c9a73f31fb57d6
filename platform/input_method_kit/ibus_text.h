#pragma once
// The text an IBus client shares with its engine, in UTF-16 units: IBus counts in code points, the
// input controllers in UTF-16 units, so every offset crosses here.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::platform::input_method_kit {

// The UTF-16 offset of code point `index` of `text`, clamped to its end.
std::int64_t utf16OffsetOfCodePoint(std::u16string_view text, std::int64_t index);
// The number of code points before UTF-16 offset `offset` (one inside a pair counts its pair).
std::int64_t codePointsBefore(std::u16string_view text, std::int64_t offset);

}  // namespace tamsel::platform::input_method_kit
