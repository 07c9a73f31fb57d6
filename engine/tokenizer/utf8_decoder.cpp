#include "engine/tokenizer/utf8_decoder.h"

#include <algorithm>

namespace tamsel::engine {

std::string UTF8Decoder::replacing(std::span<const uint8_t> bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(char(lead));
      ++i;
      continue;
    }
    int length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    size_t taken = 1;
    if (length > 0) {
      while (taken < size_t(length) && i + taken < n) {
        const uint8_t b = bytes[i + taken];
        const bool fits = taken == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) break;
        ++taken;
      }
    }
    if (length > 0 && taken == size_t(length))
      out.append(reinterpret_cast<const char*>(bytes.data() + i), taken);
    else
      out += kReplacement;
    i += taken;
  }
  return out;
}

}  // namespace tamsel::engine

namespace tamsel::engine {

std::optional<size_t> UTF8Decoder::incompleteTailStart(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  size_t s = bytes.size() - 1;
  while (s > 0 && bytes[s] >= 0x80 && bytes[s] <= 0xBF) --s;
  const uint8_t b = bytes[s];
  size_t length = 0;
  if (b < 0x80)
    length = 1;
  else if (b >= 0xC2 && b <= 0xDF)
    length = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    length = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    length = 4;
  else
    return std::nullopt;
  return bytes.size() - s < length ? std::optional(s) : std::nullopt;
}

std::string UTF8Decoder::heldBack(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return "";
  if (const auto s = incompleteTailStart(bytes)) {
    const auto head = bytes.first(*s);
    std::string text = replacing(head);
    // Valid bytes pass the replacement unchanged, so equality is strict validity.
    if (text.size() == head.size() && std::equal(head.begin(), head.end(), text.begin(),
                                                 [](uint8_t a, char c) { return a == uint8_t(c); }))
      return text;
  }
  return replacing(bytes);
}

}  // namespace tamsel::engine
