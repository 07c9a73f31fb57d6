#include "engine/tokenizer/byte_level_alphabet.h"

#include <vector>

namespace tamsel::engine {

const ByteLevelAlphabet& byteLevelAlphabet() {
  static const ByteLevelAlphabet alphabet = [] {
    std::vector<int> bs;
    for (int b = 33; b <= 126; ++b) bs.push_back(b);
    for (int b = 161; b <= 172; ++b) bs.push_back(b);
    for (int b = 174; b <= 255; ++b) bs.push_back(b);
    std::vector<int> cs = bs;
    std::array<bool, 256> kept{};
    for (int b : bs) kept[b] = true;
    int n = 0;
    for (int b = 0; b < 256; ++b) {
      if (kept[b]) continue;
      bs.push_back(b);
      cs.push_back(256 + n++);
    }
    ByteLevelAlphabet a{};
    for (std::size_t i = 0; i < bs.size(); ++i) {
      a.encode[bs[i]] = static_cast<char32_t>(cs[i]);
      a.decode[static_cast<char32_t>(cs[i])] = static_cast<std::uint8_t>(bs[i]);
    }
    return a;
  }();
  return alphabet;
}

std::optional<std::string> byteLevelBytes(std::string_view token) {
  // Alphabet characters lie below U+0144: one or two UTF-8 bytes each.
  const auto& decode = byteLevelAlphabet().decode;
  std::string bytes;
  bytes.reserve(token.size());
  for (std::size_t i = 0; i < token.size();) {
    const auto lead = static_cast<unsigned char>(token[i]);
    char32_t c;
    if (lead < 0x80) {
      c = lead;
      i += 1;
    } else if ((lead & 0xe0) == 0xc0 && i + 1 < token.size() &&
               (static_cast<unsigned char>(token[i + 1]) & 0xc0) == 0x80) {
      c = (static_cast<char32_t>(lead & 0x1f) << 6) | (static_cast<unsigned char>(token[i + 1]) & 0x3f);
      i += 2;
      if (c < 0x80) return std::nullopt;  // overlong form
    } else {
      return std::nullopt;
    }
    auto found = decode.find(c);
    if (found == decode.end()) return std::nullopt;
    bytes.push_back(static_cast<char>(found->second));
  }
  return bytes;
}

}  // namespace tamsel::engine
