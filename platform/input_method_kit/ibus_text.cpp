#include "platform/input_method_kit/ibus_text.h"

#include <algorithm>

#include "platform/sim/desk_text.h"

namespace tamsel::platform::input_method_kit {

std::int64_t utf16OffsetOfCodePoint(std::u16string_view text, std::int64_t index) {
  std::size_t offset = 0;
  for (std::int64_t n = 0; n < index && offset < text.size(); ++n) {
    bool pair = sim::isHighSurrogate(text[offset]) && offset + 1 < text.size() && sim::isLowSurrogate(text[offset + 1]);
    offset += pair ? 2 : 1;
  }
  return static_cast<std::int64_t>(offset);
}

std::int64_t codePointsBefore(std::u16string_view text, std::int64_t offset) {
  auto end = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  std::int64_t count = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (!sim::isLowSurrogate(text[i]) || i == 0 || !sim::isHighSurrogate(text[i - 1])) ++count;
  }
  return count;
}

}  // namespace tamsel::platform::input_method_kit
