#pragma once
// CommitVocab: the commit-mode pulses' token classes, built once per service from the vocabulary's
// text-to-id map: punctuation, word starts, the lone full stop and sentence ends, and every token's
// surface text (the byte-level leading-space marker U+0120 written as a space, nothing else translated).
// Characters are compared as whole user-perceived characters, so a mark followed by a combining mark is
// not punctuation. A default CommitVocab answers false everywhere.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tamsel::engine {

struct CommitVocab {
  using VocabMap = std::unordered_map<std::string, int32_t>;  // token text (byte-level alphabet) → id

  CommitVocab() = default;
  explicit CommitVocab(const VocabMap& vocabMap);

  bool isPunct(int32_t token) const { return punct.contains(token); }
  bool isWordStart(int32_t token) const { return wordStart.contains(token); }
  bool isPeriodOnly(int32_t token) const { return periodOnly.contains(token); }
  // Punctuation whose surface holds ".", "?", "!" or "…".
  bool isSentenceEnd(int32_t token) const;

  std::unordered_set<int32_t> punct;      // non-empty surfaces made only of punctuation (the space included)
  std::unordered_set<int32_t> wordStart;  // not punctuation, surface begins with a space
  std::unordered_map<int32_t, std::string> surface;
  std::unordered_set<int32_t> periodOnly;  // surface "." once spaces and tabs around it are removed
};

}  // namespace tamsel::engine
