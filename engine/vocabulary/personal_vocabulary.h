#pragma once
// PersonalVocabulary: the user's personal vocabulary, the words dictation should write the user's
// way (each with its source, weight, languages, note, date and per-device dictation counts) and the
// tombstones of removed words. A plain value with one fixed JSON form, the file
// "Library/vocabulary.json" of the app-group container: pretty-printed, keys sorted, "/" as is,
// dates in whole seconds (vocabulary_date.h). Equal documents encode to identical bytes, which the
// synchronisation relies on to leave an unchanged file alone.
//
// Word identity is word_key.h's. The type does no locking and no file access besides load and
// save; its callers decide when the file is read and written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/vocabulary/vocabulary_date.h"

namespace tamsel::engine::vocabulary {

struct VocabularyError {
  std::string message;  // names the failing step or member
  std::string description() const { return message; }
};

class PersonalVocabulary {
 public:
  // Where a word came from; written as its raw text.
  enum class Source { dictationCorrection, glossary, dictationHistory, typing, manual };
  static std::optional<Source> sourceFromRaw(std::string_view raw);
  static std::string_view rawValue(Source source);

  struct Entry {
    std::string spelling{};  // exactly as the user wants it written
    Source source = Source::manual;
    std::optional<double> weight{};                    // absent: 1.0
    std::optional<bool> swipe{};                         // absent: true
    std::optional<std::vector<std::string>> languages{};  // absent: every language; empty: none
    std::optional<std::string> note{};                   // carried along, read by nothing
    std::optional<Date> added{};
    std::optional<std::map<std::string, std::int64_t>> dictated{};  // device id → count

    std::int64_t dictatedTotal() const;
    // All eight fields; spellings compared as canonically equivalent text.
    bool operator==(const Entry& other) const;
  };

  struct Tombstone {
    std::string spelling;  // as the caller of remove gave it
    Date at;
    bool operator==(const Tombstone& other) const;
  };

  std::int64_t schema = 1;
  std::vector<Entry> entries;               // insertion order
  std::optional<std::vector<Tombstone>> removed;  // absent and empty differ

  PersonalVocabulary() = default;
  PersonalVocabulary(std::vector<Entry> entries, std::optional<std::vector<Tombstone>> removed);

  // The file's bytes decoded; a read error of the file, or any decoding violation, fails the call.
  static std::expected<PersonalVocabulary, VocabularyError> load(const std::filesystem::path& path);
  static std::expected<PersonalVocabulary, VocabularyError> decode(std::string_view data);
  // The file form (pretty, sorted). Fails only for a weight that is not finite.
  std::expected<std::string, VocabularyError> encoded() const;
  // The compact form of the same document (sorted keys, no white space, "/" as is): the cloud
  // store's buckets.
  std::expected<std::string, VocabularyError> compact() const;
  // encoded() written atomically; makes no folder.
  std::expected<void, VocabularyError> save(const std::filesystem::path& path) const;

  bool contains(std::string_view word) const;
  // Replaces every entry of the word by `entry` (dated `now` when it has no date) at the end, and
  // drops the word's tombstones (an emptied tombstone list becomes absent).
  void add(Entry entry, Date now);
  // Drops the word's entries and records one tombstone with `spelling` as given at `now` (also
  // for a word that is not listed); true when an entry went.
  bool remove(std::string_view spelling, Date now);
  // Counts each entry's (trimmed) spelling in `text` as a whole word, case-insensitively, adds the
  // counts to `dictated[device]` and returns (stored spelling, count) of the counted entries in
  // entry order. Patterns are compiled once per spelling for the process.
  std::vector<std::pair<std::string, std::int64_t>> countDictation(std::string_view text, std::string_view device);
  // The entries that apply to `code` (no language list, or one holding `code` exactly).
  PersonalVocabulary forLanguage(std::string_view code) const;

  bool operator==(const PersonalVocabulary& other) const = default;
};

}  // namespace tamsel::engine::vocabulary
