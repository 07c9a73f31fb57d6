#pragma once
// A text as a quoted literal for error messages and logs, so that an empty text, spaces and control
// characters stay visible: in double quotes, with quotes and backslashes escaped, "\n", "\r", "\t" and
// "\0" for those controls and "\u{1b}" for the others.
#include <string>
#include <string_view>

namespace tamsel::platform {

std::string quotedLiteral(std::string_view text);

}  // namespace tamsel::platform
