#pragma once
// Small helpers the caption host's files share.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire/enum_text.h"
#include "tab-captions/tab_messages.h"

namespace tamsel::tab_captions {

inline bool hasLane(const std::vector<TabLane>& lanes, TabLane lane) {
  return std::find(lanes.begin(), lanes.end(), lane) != lanes.end();
}

// The lanes' raw values joined with "+" ("live+segments").
inline std::string laneNames(const std::vector<TabLane>& lanes) {
  std::string text;
  for (TabLane lane : lanes) {
    if (!text.empty()) text += '+';
    text += protocol::name(lane);
  }
  return text;
}

// printf-style text for log lines (strings passed as C strings).
template <class... Args>
std::string printed(const char* format, Args... args) {
  int size = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// UTF-16 code units of UTF-8 text (four-byte sequences are surrogate pairs).
inline std::int64_t utf16Length(std::string_view text) {
  std::int64_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

}  // namespace tamsel::tab_captions
