#pragma once
// DictationVocabulary: the engine adapter's namespace over the personal vocabulary file, through
// which the vocabulary page and quick add list and edit the words. Every edit loads the document (a
// file that cannot be loaded counts as empty), applies PersonalVocabulary::add or remove, makes the
// Library folder and writes the file atomically ("VOCAB: saved N entries to PATH", or "VOCAB: cannot
// save …"). Removed words are kept, with their entry and removal date, in "removed.json" of the
// voice root, so that they can be restored.
//
// Every edit holds VocabularyFileLock from its load to its last rename, so an edit never races the
// synchronisation service's write. A word added back (or restored) over its own tombstone is dated
// at least one second after the tombstone: dates are whole seconds, and the merge lets a tombstone
// beat an entry of the same second, which would remove the word again on every machine.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vocabulary/personal_vocabulary.h"
#include "platform/base/listeners.h"

namespace tamsel::engine::vocabulary {

class DictationVocabulary {
 public:
  struct RemovedWord {
    PersonalVocabulary::Entry entry;
    Date removedAt;
    bool operator==(const RemovedWord&) const = default;
  };
  struct Environment {
    std::optional<std::filesystem::path> container;  // the app-group container; none: nothing to edit
    std::filesystem::path voiceRoot;                 // holds "removed.json"
    std::function<void(const std::string&)> log;     // one line ("VOCAB: …")
    std::function<Date()> now;                       // wall time of edits
    bool keepWordsInLog = false;                     // canary builds: spellings in log lines as they are
  };

  explicit DictationVocabulary(Environment environment);

  // The container's vocabulary file in use (VocabularyFolderMove); none without a container.
  std::optional<std::filesystem::path> fileURL() const;

  // Spellings of every entry, newest `added` first (undated last, equal dates in file order).
  std::vector<std::string> allSpellings() const;
  // Adds the spellings that are new (neither in the document nor given earlier), as manual entries
  // now, in one edit; the ones added (none when the file could not be saved).
  std::vector<std::string> add(const std::vector<std::string>& spellings);
  // The typed add field's candidates: split at ",", ";" and line breaks, trimmed, empties dropped.
  static std::vector<std::string> parse(std::string_view text);
  // Moves the words to the removed-words list with the removal date (and a tombstone in the document).
  void remove(const std::vector<std::string>& spellings);
  // Newest removal first.
  std::vector<RemovedWord> removedWords() const;
  // Puts removed words back (their kept entry, undated) and drops them from the list.
  void restore(const std::vector<std::string>& spellings);
  // Spellings, in file order, of the entries for every language and of those listing a language code
  // that `wanted` accepts ("en", "en-US").
  std::vector<std::string> spellingsFor(const std::function<bool(std::string_view code)>& wanted) const;
  // Each spelling's dictation count on every device together; empty when the document cannot be read.
  std::map<std::string, std::int64_t> frequencies() const;
  // Drops removed words from the list for good, with their voice folders.
  void deletePermanently(const std::vector<std::string>& spellings);

  // Told after each edit through this object that changed the words or the removed list (the file
  // lock released), on the editing thread: every view of the words reads them again, wherever
  // the edit came from (the settings page, quick add, the add-to-vocabulary command).
  std::uint64_t addChangeListener(std::function<void()> listener) { return changes_.add(std::move(listener)); }
  void removeChangeListener(std::uint64_t token) { changes_.remove(token); }

 private:
  struct Edit;
  // The locked document and removed list of one edit; none without a container.
  std::optional<Edit> openEdit() const;
  std::filesystem::path removedFile() const;
  PersonalVocabulary loadDocument() const;
  std::vector<RemovedWord> loadRemoved() const;
  bool saveDocument(const PersonalVocabulary& document) const;
  void saveRemoved(const std::vector<RemovedWord>& words) const;
  std::string joined(const std::vector<std::string>& spellings) const;
  // Adds `entry` now, dated past any tombstone of the word the document holds.
  void addAfterTombstone(PersonalVocabulary& document, PersonalVocabulary::Entry entry, Date now) const;

  Environment environment_;
  platform::Listeners<> changes_;
};

}  // namespace tamsel::engine::vocabulary
