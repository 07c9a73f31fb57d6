#pragma once
// Percent escapes as the two ticket grammars use them: the query of an RFC 3986 URL and the
// application/x-www-form-urlencoded pairs the link library reads.
#include <string>
#include <string_view>

namespace tamsel::link {

// "%" and two hexadecimal digits become that byte; a "%" without them stays as it is. With
// `plusIsSpace` (the form rules) a "+" becomes a space.
std::string percentDecode(std::string_view text, bool plusIsSpace);

// A query value under RFC 3986's query rules, with "&", "=" and "+" escaped as well so that a
// form-rules reader splits and reads it back unchanged.
std::string queryValueEncode(std::string_view text);

// The form serializer: letters, digits and "*-._" stay, a space becomes "+", every other byte
// "%" and two upper-case digits.
std::string formEncode(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal bad prefix).
std::string replaceInvalidUTF8(std::string_view text);

// The text without white space (and newlines) at either end.
std::string_view trimSpace(std::string_view text);

}  // namespace tamsel::link
