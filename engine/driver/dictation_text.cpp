#include "engine/driver/dictation_text.h"

#include <cstdint>
#include <vector>

namespace tamsel::engine::DictationText {
namespace {

// The text's UTF-16 code units; an invalid byte stands for one unit (U+FFFD), as a lossy decode gives.
std::vector<char16_t> utf16(std::string_view text) {
  std::vector<char16_t> units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && i + length <= text.size();
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      units.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return units;
}

}  // namespace

int64_t frozenUTF16(std::string_view finalized, std::string_view transcript) {
  const auto a = utf16(finalized);
  const auto b = utf16(transcript);
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return static_cast<int64_t>(n);
}

std::string final(const std::string& engineFinal, const std::string& latest) {
  return engineFinal.empty() ? latest : engineFinal;
}

std::string terminalCommit(const std::string& text, bool submit) {
  if (text.empty() || submit) return text;
  return text + " ";
}

}  // namespace tamsel::engine::DictationText
