#pragma once
// Text helpers of the focused-field readers. Fields report UTF-16; the records carry UTF-8.
#include <string>
#include <string_view>

namespace tamsel::app::field {

// Removes every scalar of general category Format (Cf: zero-width spaces and joiners, direction
// marks, byte-order marks); text without one comes back unchanged. Invalid UTF-8 reads as U+FFFD.
std::string stripNonContent(std::string_view text);

// UTF-16 units, perhaps cut in the middle of a surrogate pair, as UTF-8: a lone half becomes
// U+FFFD, one unit as well, so counts made on the units still hold for the text.
std::string utf8OfUnits(std::u16string_view units);

// The roles whose text is prose: "AXTextArea", "AXTextField", "AXComboBox", "AXSearchField".
bool isTextRole(std::string_view role);

// True when the text is empty once format characters, white space and line breaks are gone.
bool isBlankContent(std::string_view text);

}  // namespace tamsel::app::field
