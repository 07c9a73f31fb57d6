#pragma once
// Text trimmed of leading and trailing white space and line breaks, as prompts and language names use it.
#include <string_view>

namespace tamsel::engine {

inline std::string_view trimmedText(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace tamsel::engine
