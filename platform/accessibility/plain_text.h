#pragma once
// The text helpers of the plain key-value files this area reads (desktop entries, the X server's
// resource database): one line or list item at a time, and blanks around a key or value.
#include <string_view>

namespace tamsel::platform::accessibility {

// The text without its leading blanks and tabs, nor its trailing blanks, tabs and carriage return.
inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Takes the part before the first `separator` (all of it without one) off the front of `text`,
// the separator with it.
inline std::string_view takeUntil(std::string_view& text, char separator) {
  const auto end = text.find(separator);
  const std::string_view part = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return part;
}

}  // namespace tamsel::platform::accessibility
