#include "platform/accessibility/atspi_text.h"

#include <algorithm>

namespace tamsel::platform::accessibility {

CodePointOffsets::CodePointOffsets(std::string_view utf8) {
  units_.reserve(utf8.size() + 1);
  std::int64_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    units_.push_back(units);
    auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > utf8.size()) length = 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  units_.push_back(units);
}

std::int64_t CodePointOffsets::utf16(std::int64_t codePoint) const {
  return units_[static_cast<std::size_t>(std::clamp<std::int64_t>(codePoint, 0, codePoints()))];
}

std::int64_t CodePointOffsets::codePoint(std::int64_t utf16) const {
  utf16 = std::clamp<std::int64_t>(utf16, 0, utf16Length());
  auto after = std::upper_bound(units_.begin(), units_.end(), utf16);
  return static_cast<std::int64_t>(after - units_.begin()) - 1;
}

}  // namespace tamsel::platform::accessibility
