#pragma once
// AT-SPI counts text offsets in characters (code points) of UTF-8 text; the Accessibility interface
// counts UTF-16 units. An offset map of one text converts between the two.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::accessibility {

class CodePointOffsets {
 public:
  // Invalid UTF-8 (which AT-SPI should never send) counts one unit per byte it cannot decode.
  explicit CodePointOffsets(std::string_view utf8);
  std::int64_t codePoints() const { return static_cast<std::int64_t>(units_.size()) - 1; }
  std::int64_t utf16Length() const { return units_.back(); }
  // The UTF-16 offset of a code-point offset, clamped to the text.
  std::int64_t utf16(std::int64_t codePoint) const;
  // The code-point offset of a UTF-16 offset, clamped to the text; an offset inside a surrogate pair
  // counts as the start of its character.
  std::int64_t codePoint(std::int64_t utf16) const;

 private:
  std::vector<std::int64_t> units_;  // UTF-16 units before each code point, and the total
};

}  // namespace tamsel::platform::accessibility
