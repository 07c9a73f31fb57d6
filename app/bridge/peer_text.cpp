#include "app/bridge/peer_text.h"

#include <cstdint>
#include <cstdio>

namespace tamsel::app::bridge {
namespace {

std::string hexEscape(const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when it is not one.
std::size_t sequenceLength(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    if ((next >> 6) != 0x2) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string logSafePeerText(std::string_view text) {
  std::string safe;
  while (!text.empty()) {
    std::string piece;
    std::size_t used = sequenceLength(text);
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (used == 0) {
      piece = hexEscape("\\x%02X", lead);
      used = 1;
    } else if (lead == '\n') {
      piece = "\\n";
    } else if (lead == '\t') {
      piece = "\\t";
    } else if (lead == '\r') {
      piece = "\\r";
    } else if (lead < 0x20 || lead == 0x7F) {
      piece = hexEscape("\\x%02X", lead);
    } else if (used == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[1]) < 0xA0) {
      piece = hexEscape("\\u%04X", static_cast<std::uint8_t>(text[1]));  // C1: U+0080 to U+009F
    } else {
      piece = std::string(text.substr(0, used));
    }
    if (safe.size() + piece.size() > peerTextLimit) break;
    safe += piece;
    text.remove_prefix(used);
  }
  return safe;
}

}  // namespace tamsel::app::bridge
