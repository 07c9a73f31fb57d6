#pragma once
// TextDiff: how one short text turns into another by small visible steps (type a character, change
// one, delete a word, swap a word whole). The live reveal morphs the provisional text with it on
// every frame. Characters are grapheme clusters, compared by canonical equivalence; nothing here
// counts UTF-16 units. Pure functions; the one random choice draws from a source the caller passes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsel::ime_model {

// One character edit against a character array.
struct EditOp {
  struct Replace {  // the character at index becomes character
    std::int64_t index = 0;
    std::string character;
    bool operator==(const Replace&) const = default;
  };
  struct Insert {  // character goes before currentIndex; targetIndex is its position in the target
    std::int64_t currentIndex = 0;
    std::int64_t targetIndex = 0;
    std::string character;
    bool operator==(const Insert&) const = default;
  };
  struct Delete {  // the character at index is removed
    std::int64_t index = 0;
    bool operator==(const Delete&) const = default;
  };

  std::variant<Replace, Insert, Delete> value;

  template <typename Case>
    requires std::is_constructible_v<std::variant<Replace, Insert, Delete>, Case&&>
  EditOp(Case&& op) : value(std::forward<Case>(op)) {}
  bool operator==(const EditOp&) const = default;
};

// One token edit against a token array.
struct WordOp {
  struct InsertWord {  // a token that is to become token goes before tokenIndex
    std::int64_t tokenIndex = 0;
    std::int64_t targetIndex = 0;
    std::string token;
    bool operator==(const InsertWord&) const = default;
  };
  struct DeleteWord {
    std::int64_t tokenIndex = 0;
    bool operator==(const DeleteWord&) const = default;
  };
  struct ReplaceWord {  // the token at tokenIndex is to become newToken
    std::int64_t tokenIndex = 0;
    std::string newToken;
    bool operator==(const ReplaceWord&) const = default;
  };

  std::variant<InsertWord, DeleteWord, ReplaceWord> value;

  template <typename Case>
    requires std::is_constructible_v<std::variant<InsertWord, DeleteWord, ReplaceWord>, Case&&>
  WordOp(Case&& op) : value(std::forward<Case>(op)) {}
  bool operator==(const WordOp&) const = default;
};

namespace TextDiff {

using Characters = std::vector<std::string>;
using Tokens = std::vector<std::string>;

// Picks an index below count (count ≥ 1) uniformly at random.
using RandomIndex = std::function<std::size_t(std::size_t count)>;
// Draws from the system's random source; safe from any thread.
RandomIndex systemRandomIndex();

// The grapheme clusters of a text.
Characters characters(std::string_view text);

// ".", ",", ";", ":", "!", "?": the marks the reveal never shows at the end of a hypothesis.
bool isTrailingSentencePunctuation(std::string_view character);

// Removes trailing whitespace and sentence punctuation, in any order ("Yes!?  " → "Yes").
std::string stripTrailingSentencePunctuation(std::string_view text);
// Maximal runs of whitespace and of non-whitespace characters; joined they give the text back.
Tokens tokenize(std::string_view text);

// The Levenshtein script from the end towards the start; every index refers to the unchanged from.
std::vector<EditOp> editOps(const Characters& from, const Characters& to);
// Applies one op; an op outside the text returns it unchanged.
std::string applyEditOp(const EditOp& op, std::string_view text);
// The token after one visible step: type the next character, or apply the leftmost insert, or
// one of the replaces and deletes chosen at random.
std::string advanceTokenOneStep(std::string_view from, std::string_view towards, const RandomIndex& random);
// The Levenshtein distance in characters.
std::int64_t charEditDistance(std::string_view a, std::string_view b);
// Whether a token should change whole rather than character by character.
bool shouldAtomicSwap(std::string_view from, std::string_view to);

// The token script of the differing middle, weighted in characters, from its end towards its start.
std::vector<WordOp> wordOps(const Tokens& from, const Tokens& to);
// Applies one word op by one visible step; an index outside the array returns it unchanged.
Tokens applyWordOp(const WordOp& op, const Tokens& tokens, const RandomIndex& random);
// An estimate of the steps applyWordOp needs to turn from into to.
std::int64_t atomicStepCount(const Tokens& from, const Tokens& to);
// One step from left to right, absent when there is nothing to do.
std::optional<Tokens> applyOneAtomicStep(const Tokens& tokens, const Tokens& target, const RandomIndex& random);
// Whether text starts with prefix, comparing characters by canonical equivalence.
bool startsWith(std::string_view text, std::string_view prefix);
// Same count and canonically equal tokens pairwise.
bool tokensEqual(const Tokens& a, const Tokens& b);

// How many steps one frame takes: the steady rate's share of a frame, and once the target has been
// still for a quarter of a second at least a quarter of the backlog (at most 12 for that reason).
std::int64_t morphPresentationStepBudget(std::int64_t pendingSteps, double millisecondsSinceTargetUpdate,
                                         double frameIntervalMs, double steadyOpsPerSecond, bool snap,
                                         bool finalizing);

}  // namespace TextDiff
}  // namespace tamsel::ime_model
