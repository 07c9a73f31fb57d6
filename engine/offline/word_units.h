#pragma once
// WordUnits: how decoded tokens are cut into words. A word is a match of one pattern, a run of letters or
// numbers with inner apostrophes ("don’t", "rock'n'roll"); every other character separates words, and a
// run of Han or kana letters is one word (the pattern has no per-character rule). Words come out in normal
// form: lower-cased with the locale-independent Unicode mapping, U+2019 written as the ASCII apostrophe.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsel::engine {

// The byte sequence of every token id (an inference service's token byte table).
using TokenByteTable = std::unordered_map<std::int32_t, std::vector<std::uint8_t>>;

struct WordUnit {
  std::string word;   // normal form
  int64_t first = 0;  // index of the first token whose bytes overlap the word
  int64_t last = 0;   // index of the last one
  bool complete = false;  // the input is finished, or a decoded byte follows the word
  bool operator==(const WordUnit&) const = default;
};

namespace WordUnits {

// A token's bytes; an empty span for a token without any (unknown, special), which takes no part in a word.
using TokenBytes = std::function<std::span<const std::uint8_t>(std::int32_t)>;

// The regular expression every operation matches with.
inline constexpr std::u16string_view pattern = u"[\\p{L}\\p{N}]+(?:['\u2019][\\p{L}\\p{N}]+)*";

// The words of the tokens' joined bytes, in text order. Bytes past the longest prefix that is valid
// UTF-8 (an unfinished character at the end, anything after an invalid byte) are ignored.
std::vector<WordUnit> units(std::span<const std::int32_t> tokens, const TokenBytes& bytes, bool finished);
// units() over a byte table (ids it lacks have no bytes).
std::vector<WordUnit> units(std::span<const std::int32_t> tokens, const TokenByteTable& bytes, bool finished);

// The words of a text, in normal form and text order.
std::vector<std::string> lexical(std::string_view text);

}  // namespace WordUnits

}  // namespace tamsel::engine
