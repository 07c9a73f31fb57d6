#include "swipe/key_sequence.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tamsel::swipe {

namespace {

bool isASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The keys of one lower-case scalar: up to two indices; count 0 with `skip` for a skipped scalar.
struct ScalarKeys {
  bool typable = false;
  int count = 0;
  std::uint8_t keys[2] = {0, 0};
};

ScalarKeys keysOf(char32_t c) {
  const auto one = [](int key) { return ScalarKeys{true, 1, {static_cast<std::uint8_t>(key), 0}}; };
  if (c >= U'a' && c <= U'z') return one(static_cast<int>(c - U'a'));
  switch (c) {
    case U'\'': case U'-': case U'\u2019': return ScalarKeys{true, 0, {0, 0}};
    case U'\u0105': return one(0);
    case U'\u00E6': return ScalarKeys{true, 2, {0, 4}};
    case U'\u00E7': case U'\u0107': return one(2);
    case U'\u0119': return one(4);
    case U'\u0142': return one(11);
    case U'\u00F1': case U'\u0144': return one(13);
    case U'\u0153': return ScalarKeys{true, 2, {14, 4}};
    case U'\u015B': return one(18);
    case U'\u00FF': return one(24);
    case U'\u017A': case U'\u017C': return one(25);
    default: break;
  }
  if (c >= U'\u00E0' && c <= U'\u00E5') return one(0);
  if (c >= U'\u00E8' && c <= U'\u00EB') return one(4);
  if (c >= U'\u00EC' && c <= U'\u00EF') return one(8);
  if (c >= U'\u00F2' && c <= U'\u00F6') return one(14);
  if (c >= U'\u00F9' && c <= U'\u00FC') return one(20);
  return {};
}

}  // namespace

std::vector<char32_t> scalarsOf(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string repairedUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string lowercased(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::optional<KeySequence> keySequence(std::string_view word) {
  KeySequence keys;
  for (const char32_t c : scalarsOf(lowercased(word))) {
    const ScalarKeys mapped = keysOf(c);
    if (!mapped.typable) return std::nullopt;
    for (int k = 0; k < mapped.count; ++k) {
      if (keys.empty() || keys.back() != mapped.keys[k]) keys.push_back(mapped.keys[k]);
    }
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

}  // namespace tamsel::swipe
