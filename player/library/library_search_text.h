#pragma once
// The folded forms LibrarySearch compares: a normalised text, its words, and each word as a string
// of user-perceived characters (one key per grapheme cluster, canonically equal clusters alike).
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/library/library_search.h"

namespace tamsel::player {

struct LibrarySearch::Folded {
  std::string text;                 // normalised
  std::vector<std::string> words;   // `text` split at its spaces
  std::vector<std::u32string> characters;  // one key per character of each word
  // For the fuzzy stage's bounds: each distinct word once (its first index and how often it comes,
  // in the order of first appearance), the classes of characters in all words (a 64-bit set), and
  // the longest word's length in characters. A character's class is its key's low six bits.
  std::vector<std::pair<std::size_t, std::size_t>> distinctWords;
  std::vector<std::uint64_t> wordCharacterSets;  // each word's classes of characters
  std::uint64_t characterSet = 0;
  std::size_t longestWord = 0;

  static Folded of(std::string_view raw);          // normalises `raw` first
  static Folded ofNormal(std::string text);        // `text` is normalised already
  bool empty() const { return text.empty(); }
};

// A title of the index with its name, original title and sort name folded once.
struct LibrarySearch::Entry {
  JellyfinItem item;
  std::vector<Folded> names;  // the present, non-empty ones, in that order
  std::optional<std::chrono::system_clock::time_point> created;  // dateCreated, parsed
};

namespace library_search {

// The pair score of two folded texts (the rules of LibrarySearch::score).
double score(const LibrarySearch::Folded& query, const LibrarySearch::Folded& text);
// The best pair score over `candidates`, stopping at 1.
double bestScore(const LibrarySearch::Folded& query, const std::vector<LibrarySearch::Folded>& candidates);
// How many user-perceived characters `word` has, and its first `count` of them.
std::size_t characterCount(std::string_view word);
std::string leadingCharacters(std::string_view word, std::size_t count);
// The restricted Damerau–Levenshtein distance of two character strings.
int distance(std::u32string_view a, std::u32string_view b);

}  // namespace library_search
}  // namespace tamsel::player
