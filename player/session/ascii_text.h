#pragma once
// Small ASCII text helpers for the server's addresses and ids.
#include <algorithm>
#include <string>
#include <string_view>

namespace tamsel::player {

inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Empty, or white space and line breaks only.
inline bool isBlank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace tamsel::player
