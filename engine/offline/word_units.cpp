#include "engine/offline/word_units.h"

#include <limits>
#include <memory>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/base/check.h"

namespace tamsel::engine::WordUnits {

namespace {

const icu::RegexPattern& compiledPattern() {
  // Compiled once, under the thread-safe initialisation of a function-local static; read-only afterwards.
  static const std::unique_ptr<icu::RegexPattern> compiled = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString source(false, pattern.data(), static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(source, 0, where, status));
    TAMSEL_CHECK(U_SUCCESS(status), "WordUnits: the word pattern compiles");
    return p;
  }();
  return *compiled;
}

std::string normalForm(const icu::UnicodeString& match) {
  icu::UnicodeString lower(match);
  lower.toLower(icu::Locale::getRoot());
  lower.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)), icu::UnicodeString(static_cast<UChar32>('\'')));
  std::string text;
  lower.toUTF8String(text);
  return text;
}

// One match: its normal form and its UTF-8 byte range in the text.
struct Match {
  std::string word;
  size_t begin;
  size_t end;
};

// Every match of the pattern in valid UTF-8 text, left to right, with byte offsets.
std::vector<Match> matches(std::string_view text) {
  TAMSEL_CHECK(text.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), "WordUnits: text below 2 GiB");
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // byteOffset[i]: the UTF-8 offset of UTF-16 index i (and of the end).
  std::vector<size_t> byteOffset(static_cast<size_t>(input.length()) + 1, text.size());
  for (int32_t i = 0, b = 0; i < input.length();) {
    const UChar32 c = input.char32At(i);
    byteOffset[static_cast<size_t>(i)] = static_cast<size_t>(b);
    const int32_t units16 = U16_LENGTH(c);
    if (units16 == 2) byteOffset[static_cast<size_t>(i) + 1] = static_cast<size_t>(b);
    b += U8_LENGTH(c);
    i += units16;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiledPattern().matcher(input, status));
  TAMSEL_CHECK(U_SUCCESS(status), "WordUnits: matcher set-up");
  std::vector<Match> found;
  while (matcher->find(status)) {
    const int32_t start = matcher->start(status), end = matcher->end(status);
    found.push_back({normalForm(input.tempSubStringBetween(start, end)), byteOffset[static_cast<size_t>(start)],
                     byteOffset[static_cast<size_t>(end)]});
  }
  TAMSEL_CHECK(U_SUCCESS(status), "WordUnits: matching");
  return found;
}

// The length of the longest prefix of `bytes` that is valid UTF-8.
size_t validLength(std::span<const std::uint8_t> bytes) {
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    int32_t next = i;
    UChar32 c;
    U8_NEXT(bytes.data(), next, length, c);
    if (c < 0) break;
    i = next;
  }
  return static_cast<size_t>(i);
}

}  // namespace

std::vector<WordUnit> units(std::span<const std::int32_t> tokens, const TokenBytes& bytes, bool finished) {
  struct Piece {
    size_t begin, end;
    int64_t token;
  };
  std::vector<Piece> pieces;
  std::vector<std::uint8_t> joined;
  for (size_t t = 0; t < tokens.size(); ++t) {
    const std::span<const std::uint8_t> b = bytes(tokens[t]);
    if (b.empty()) continue;
    pieces.push_back({joined.size(), joined.size() + b.size(), static_cast<int64_t>(t)});
    joined.insert(joined.end(), b.begin(), b.end());
  }
  const size_t valid = validLength(joined);
  std::vector<WordUnit> result;
  size_t from = 0;  // pieces before this one end at or before the previous match
  for (Match& m : matches(std::string_view(reinterpret_cast<const char*>(joined.data()), valid))) {
    while (from < pieces.size() && pieces[from].end <= m.begin) ++from;
    size_t to = from;
    while (to < pieces.size() && pieces[to].begin < m.end) ++to;
    if (to == from) continue;
    result.push_back({std::move(m.word), pieces[from].token, pieces[to - 1].token, finished || m.end < valid});
  }
  return result;
}

std::vector<WordUnit> units(std::span<const std::int32_t> tokens, const TokenByteTable& bytes, bool finished) {
  return units(
      tokens,
      [&](std::int32_t id) -> std::span<const std::uint8_t> {
        auto found = bytes.find(id);
        return found == bytes.end() ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(found->second);
      },
      finished);
}

std::vector<std::string> lexical(std::string_view text) {
  std::vector<std::string> words;
  // Invalid bytes read as U+FFFD, which is neither a letter nor a number.
  for (Match& m : matches(text)) words.push_back(std::move(m.word));
  return words;
}

}  // namespace tamsel::engine::WordUnits
