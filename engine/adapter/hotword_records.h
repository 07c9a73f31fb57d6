#pragma once
// The records of taught words (hotwords) that the corrections page and the enrollment flow read: the
// taught-word store keeps entries and cards; no analysis (pronunciation, neighbours) is made yet.
#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::engine::adapter {

// One taught word of a language.
struct HotwordEntry {
  std::string spelling;      // exactly as it is to be written
  std::uint32_t takes = 0;   // recorded voice takes
  std::string ipa;           // its pronunciation (IPA); empty when unknown
  std::uint32_t applied = 0; // corrections applied while dictating
  bool operator==(const HotwordEntry&) const = default;
};

// How many words one language has taught; `key` is the language's English name in lower case.
struct HotwordLanguage {
  std::string key;
  std::uint32_t count = 0;
  bool operator==(const HotwordLanguage&) const = default;
};

// A similar-sounding word of a taught one.
struct HotwordNeighbour {
  std::string word;
  std::string ipa;
  float similarity = 0;
  bool operator==(const HotwordNeighbour&) const = default;
};

// What an analysis of one take found: where the word lies in it (seconds), how well the take matched
// its carrier sentence and how the word sounded.
struct HotwordAnalysis {
  std::string ipa;
  std::string fullIpa;
  std::vector<HotwordNeighbour> nearest;
  double wordStartSec = 0;
  double wordEndSec = 0;
  float carrierConfidence = 0;
  bool operator==(const HotwordAnalysis&) const = default;
};

// One public reference card found for a word; `provider` is also its identity in a result list.
struct CardSearchResult {
  std::string provider;
  std::string title;
  std::string description;
  std::string iconUrl;  // empty when there is none
  bool operator==(const CardSearchResult&) const = default;
};

// The request that records a public card for a word.
struct AddPublicCard {
  std::string baseDir;
  std::string language;
  std::string word;
  std::string provider;
  std::string query;
  bool operator==(const AddPublicCard&) const = default;
};

}  // namespace tamsel::engine::adapter
