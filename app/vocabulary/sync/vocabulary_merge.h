#pragma once
// VocabularyMerge: pure functions that merge two copies of the personal vocabulary word by word, so
// that machines that edited their copies apart converge on one document. A tombstone beats every
// copy of its word that is not strictly newer; two live copies are combined field by field with a
// deterministic winner for what cannot be combined; tombstones are forgotten 400 days after the
// removal. Records are keyed by the word key (word_key.h), ordered by its bytes (NFC code points).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/vocabulary/personal_vocabulary.h"

namespace tamsel::app::vocabulary {

using engine::vocabulary::Date;
using engine::vocabulary::PersonalVocabulary;

struct VocabularyMerge {
  using Entry = PersonalVocabulary::Entry;
  using Tombstone = PersonalVocabulary::Tombstone;
  // One word's state: live (an entry) or removed (a tombstone).
  using Record = std::variant<Entry, Tombstone>;
  using Records = std::map<std::string, Record>;  // word key → record

  struct Changes {
    std::vector<std::string> added;    // became live
    std::vector<std::string> removed;  // stopped being live
    std::vector<std::string> changed;  // live, entry changed
    std::int64_t tombstones = 0;       // removal state changed while not live on either side
    bool isEmpty() const { return added.empty() && removed.empty() && changed.empty() && tombstones == 0; }
    // "+1[a] -0[] ~0[] tombstones±0"; a list of more than 24 shows 24 and ",…(N)". `word` renders
    // each spelling (the log's redaction).
    std::string description(const std::function<std::string(std::string_view)>& word = {}) const;
    bool operator==(const Changes&) const = default;
  };

  struct Result {
    PersonalVocabulary merged;
    Records records;
    Changes inA;
    Changes inB;
    std::vector<std::string> conflicts;  // spellings whose live entries differed, ascending
    std::int64_t expired = 0;            // tombstones dropped for age
  };

  static constexpr double tombstoneLife = 34'560'000;  // seconds: 400 days

  static Records records(const PersonalVocabulary& document);
  static Record resolve(const std::optional<Record>& held, const Record& incoming);
  static Entry combine(const Entry& a, const Entry& b);
  // The entry without added, languages and dictated, as compact sorted JSON ("/" as is); empty
  // when it cannot be encoded.
  static std::string wholeFields(const Entry& entry);
  static PersonalVocabulary vocabulary(const Records& records);
  static PersonalVocabulary canonical(const PersonalVocabulary& document);
  static Changes changes(const Records& before, const Records& after);
  static Result merge(const PersonalVocabulary& a, const PersonalVocabulary& b, Date now);
};

}  // namespace tamsel::app::vocabulary
