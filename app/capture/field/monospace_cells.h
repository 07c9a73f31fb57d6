#pragma once
// How many terminal columns a text occupies: 0 for nonspacing marks (Mn) and format characters
// (Cf), 2 for the wide East Asian blocks and for emoji-presentation scalars, 1 for the rest.
#include <cstdint>
#include <string_view>

namespace tamsel::app::field {

std::int64_t monospaceCells(std::string_view text);
// The columns of one scalar, by the rule above.
int monospaceCellsOf(char32_t scalar);

}  // namespace tamsel::app::field
