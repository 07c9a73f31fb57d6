#include "app/capture/field/monospace_cells.h"

#include <array>
#include <utility>

#include <unicode/uchar.h>

#include "ime-model/text/unicode_text.h"

namespace tamsel::app::field {

namespace {

constexpr std::array<std::pair<char32_t, char32_t>, 7> wideBlocks{{{0x1100, 0x115F},
                                                                   {0x2E80, 0xA4CF},
                                                                   {0xAC00, 0xD7A3},
                                                                   {0xF900, 0xFAFF},
                                                                   {0xFE30, 0xFE4F},
                                                                   {0xFF00, 0xFF60},
                                                                   {0xFFE0, 0xFFE6}}};

}  // namespace

int monospaceCellsOf(char32_t scalar) {
  auto c = static_cast<UChar32>(scalar);
  auto category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_FORMAT_CHAR) return 0;
  for (auto [first, last] : wideBlocks) {
    if (scalar >= first && scalar <= last) return 2;
  }
  return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ? 2 : 1;
}

std::int64_t monospaceCells(std::string_view text) {
  std::int64_t cells = 0;
  for (char32_t scalar : ime_model::unicode::scalars(text)) cells += monospaceCellsOf(scalar);
  return cells;
}

}  // namespace tamsel::app::field
