#include "swipe/key_sequence.h"

#include <unicode/utf8.h>

namespace tamsel::swipe {

namespace {

// The keys of one lower-case scalar: up to two indices; a typable scalar with count 0 is skipped.
struct ScalarKeys {
  bool typable = false;
  int count = 0;
  std::uint8_t keys[2] = {0, 0};
};

ScalarKeys keysOf(char32_t c) {
  const auto one = [](int key) { return ScalarKeys{true, 1, {static_cast<std::uint8_t>(key), 0}}; };
  if (c >= U'a' && c <= U'z') return one(static_cast<int>(c - U'a'));
  switch (c) {
    case U'\'':
    case U'-':
    case U'\u2019':
      return ScalarKeys{true, 0, {0, 0}};
    case U'\u0105':
      return one(0);
    case U'\u00E6':
      return ScalarKeys{true, 2, {0, 4}};
    case U'\u00E7':
    case U'\u0107':
      return one(2);
    case U'\u0119':
      return one(4);
    case U'\u0142':
      return one(11);
    case U'\u00F1':
    case U'\u0144':
      return one(13);
    case U'\u0153':
      return ScalarKeys{true, 2, {14, 4}};
    case U'\u015B':
      return one(18);
    case U'\u00FF':
      return one(24);
    case U'\u017A':
    case U'\u017C':
      return one(25);
    default:
      break;
  }
  if (c >= U'\u00E0' && c <= U'\u00E5') return one(0);
  if (c >= U'\u00E8' && c <= U'\u00EB') return one(4);
  if (c >= U'\u00EC' && c <= U'\u00EF') return one(8);
  if (c >= U'\u00F2' && c <= U'\u00F6') return one(14);
  if (c >= U'\u00F9' && c <= U'\u00FC') return one(20);
  return {};
}

}  // namespace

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

KeySequence letterKeys(std::string_view word) {
  KeySequence keys;
  for (const char32_t c : ime_model::unicode::scalars(lowercased(word))) {
    const ScalarKeys mapped = keysOf(c);
    keys.insert(keys.end(), mapped.keys, mapped.keys + mapped.count);
  }
  return keys;
}

std::optional<std::uint8_t> firstKey(char32_t scalar) {
  const ScalarKeys mapped = keysOf(scalar);
  if (mapped.count == 0) return std::nullopt;
  return mapped.keys[0];
}

std::optional<KeySequence> keySequence(std::string_view word) {
  KeySequence keys;
  for (const char32_t c : ime_model::unicode::scalars(lowercased(word))) {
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
