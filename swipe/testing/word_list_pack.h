#pragma once
// Test and benchmark support: a word pack built from a plain word list (Debian's wamerican), the
// common words the quality test and the benchmark swipe, and fixed-seed synthetic traces of a word.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "swipe/keyboard_geometry.h"
#include "swipe/swipe_pack.h"

namespace tamsel::swipe::testing {

inline const std::filesystem::path kAmericanEnglish = "/usr/share/dict/american-english";

// Writes "word\t1" per line of the list into `folder` (possessives left out: "dog's" would tie with
// "dogs" on every trace) and builds an "en" pack from it with flat counts.
std::expected<std::vector<std::uint8_t>, SwipePack::BuildError> packFromWordList(const std::filesystem::path& wordList,
                                                                                 const std::filesystem::path& folder);

// The words of a list file, one a line (swipe/testing/common_words.txt: 300 common English words).
std::vector<std::string> wordsOf(const std::filesystem::path& list);

// A synthetic trace of `word` in keyboard points: a style and a trace drawn from one SplitMix64 seed.
std::optional<std::vector<Vec2>> syntheticTrace(const std::string& word, const KeyboardGeometry& geometry,
                                                std::uint64_t seed);

}  // namespace tamsel::swipe::testing
