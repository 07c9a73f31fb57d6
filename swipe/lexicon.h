#pragma once
// The decoders' vocabulary: a word pack's words plus words added at run time (personal and learned),
// with one id space over both: pack words 0 … N−1 in the pack's order, then overlay words in the order
// they were first added. A removed overlay word keeps its id (marked dead) so that adding it again
// revives the same slot. Not synchronised: one thread at a time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/vocabulary/personal_vocabulary.h"
#include "platform/base/check.h"
#include "swipe/key_sequence.h"
#include "swipe/swipe_pack.h"

namespace tamsel::swipe {

class Lexicon {
 public:
  enum class Origin : std::uint8_t { general = 0, personal = 1 };
  static std::optional<Origin> originOf(std::uint8_t raw);

  // The weight of the pair model against the prior in lmLogProb; a process-wide tuning value that
  // hosts set before decoding (read without a lock).
  static inline double bigramWeight = 0.9;

  explicit Lexicon(SwipePack pack);

  const SwipePack& pack() const { return pack_; }
  // Pack words plus overlay slots, removed ones included.
  int count() const { return packCount_ + static_cast<int>(oWords_.size()); }

  // Per-word queries; the id must be below count().
  std::string word(int id) const;
  int keyCount(int id) const { return static_cast<int>(keys(id).size()); }
  // A view of the word's key indices (for a pack word, inside the pack).
  std::span<const std::uint8_t> keys(int id) const;
  float logPrior(int id) const;
  bool isBoosted(int id) const { return boosted_.contains(id); }
  Origin origin(int id) const;
  std::uint32_t languages(int id) const;
  float languagePrior(int id, int slot) const;
  // The r-th largest pack prior (0 the largest; ranks past N give the smallest). The pack must not be empty.
  float logPriorAtRank(long long rank) const;

  // Case-insensitive: a live overlay word first, then the pack.
  std::optional<int> index(std::string_view spelling) const;
  // Calls `visit` with every id of bucket start × 26 + end (pack ids ascending, then live overlay ids
  // in insertion order); returns how many it visited. Keys must be 0 … 25.
  template <class Visit>
  int forEach(int start, int end, Visit&& visit) const;
  static std::optional<KeySequence> keySequence(std::string_view word) { return swipe::keySequence(word); }

  // The word's prior interpolated with the pack's pair counts after `previous` (a pack word with pairs).
  float lmLogProb(int word, std::optional<int> previous) const;
  // Replaces a pack word's merged prior by its best language prior plus that language's log weight
  // (langLog by language slot); boosted, overlay and language-less words get the best weight.
  float languageTerm(int word, std::span<const float> langLog) const;

  // False only when the spelling has no key sequence.
  bool add(std::string_view spelling, float logPrior, Origin origin);
  // False for an unknown word or a pack word that is not personal.
  bool remove(std::string_view spelling);
  // Adds a personal vocabulary's swipe-enabled entries (`swipe` not false), in stored order, as
  // personal words: prior logPrior + ln(weight), a weight of 0.01 or less counting as 0.01, or
  // logPrior without a weight. Reads `entries` only and changes nothing of the vocabulary.
  void merge(const engine::vocabulary::PersonalVocabulary& vocabulary, float logPrior);

 private:
  static int bucketOf(std::span<const std::uint8_t> keys) { return keys.front() * 26 + keys.back(); }

  SwipePack pack_;
  int packCount_ = 0;
  std::vector<std::string> oWords_;
  std::vector<float> oPrior_;
  std::vector<KeySequence> oKeys_;
  std::unordered_map<std::string, int> oIndex_;  // lower-cased spelling → live overlay id
  std::array<std::vector<int>, kBucketCount> oByEnds_;
  std::unordered_map<int, float> boosted_;
  std::unordered_set<int> personal_;
  std::unordered_set<int> oDead_;
};

template <class Visit>
int Lexicon::forEach(int start, int end, Visit&& visit) const {
  TAMSEL_CHECK(start >= 0 && start < 26 && end >= 0 && end < 26, "bucket keys must be 0 … 25");
  const int bucket = start * 26 + end;
  const std::uint32_t begin = pack_.bucketBegin(bucket);
  const std::uint32_t stop = pack_.bucketEnd(bucket);
  for (std::uint32_t position = begin; position < stop; ++position) visit(static_cast<int>(pack_.endsAt(position)));
  for (const int id : oByEnds_[bucket]) visit(id);
  return static_cast<int>(stop - begin) + static_cast<int>(oByEnds_[bucket].size());
}

// Each language slot's weight as a log, a weight below 0.0001 taken as 0.0001 so that a slot weighed
// 0 keeps a finite term.
std::vector<float> languageLogWeights(std::span<const float> weights);

}  // namespace tamsel::swipe
