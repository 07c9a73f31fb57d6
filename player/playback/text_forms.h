#pragma once
// Small text helpers the playback files share: printf-style formatting of the Parts' log and
// summary lines, and a URL's last path component (a source's name).
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace tamsel::player {

// The text of one printf format with its arguments (at most 511 bytes).
template <typename... Arguments>
std::string printfText(const char* format, Arguments... arguments) {
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, format, arguments...);
  return std::string(buffer, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1)));
}

// "seg1.ts" of "http://h/a/seg1.ts?api_key=…"; trailing slashes ignored.
inline std::string lastPathComponent(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace tamsel::player
