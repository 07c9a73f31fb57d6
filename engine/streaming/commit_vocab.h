#pragma once
// CommitVocab: the commit-mode pulse's token classes, built from the vocabulary's text-to-id map. Until
// the commit-mode pulse lands this holds only the map it will classify; its classes are all empty.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace tamsel::engine {

struct CommitVocab {
  using VocabMap = std::unordered_map<std::string, int32_t>;  // token text (byte-level alphabet) → id

  CommitVocab() = default;
  explicit CommitVocab(VocabMap vocabMap) : vocabMap(std::move(vocabMap)) {}

  VocabMap vocabMap;
};

}  // namespace tamsel::engine
