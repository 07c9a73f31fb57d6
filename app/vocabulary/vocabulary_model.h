#pragma once
// VocabularyModel: the vocabulary page's model. It holds what the section shows (the words, each
// word's voice record and clip, the removed words, the add field, the voice sample, the clone job's
// state) and the sheet and confirmations pending over the page, and it turns the rows' actions into
// edits of the vocabulary document. The section's settings items are built from it by `items`.
//
// Observable: listeners hear every assignment that changes a field; `removed` and `sheet` notify on
// every assignment. The two switches write the app-group suite on every assignment, the vocabulary
// switch then publishing itself to the synced settings. Main thread only; no Qt.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/listeners.h"
#include "app/settings/settings_item.h"
#include "app/settings/synced_settings.h"
#include "app/vocabulary/page_sheet.h"
#include "app/vocabulary/voice/rivod_arizo_job.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/vocabulary/dictation_vocabulary.h"
#include "platform/async/async.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::vocabulary {

// The rows the section's items draw, which only the views can make; `word` is the spelling for a
// word row. Without a maker the items have no rows (the model's tests, searching).
enum class VocabularyRow { use, reuse, add, cloneAll, sample, sampleOffer, cloning, word, removed, removeAll, help };

class VocabularyModel {
 public:
  static constexpr std::string_view enabledKey = "tamsel.asr.personalVocabulary";
  static constexpr std::string_view reuseKey = "tamsel.asr.primerCache";
  static constexpr std::string_view wordsGroup = "vocabulary.words";
  static constexpr std::string_view wordItemPrefix = "vocabulary.word.";
  static constexpr std::string_view helpText =
      "Add the names, terms and spellings dictation gets wrong, [spelled as they should come "
      "out](tamsel-settings:vocabulary.add). Dictation spells a word right more often when it has heard the word first. "
      "Record a word yourself, or, once you have a voice sample, choose Speak it: the espeak-ng voice "
      "says the word, in its own voice rather than yours.";

  using RemovedWord = engine::vocabulary::DictationVocabulary::RemovedWord;
  using Download = std::function<platform::async::Async<std::expected<void, VoiceStoreError>>()>;
  using RowMaker = std::function<SettingsItem::Row(VocabularyRow row, const std::string& word)>;

  struct Environment {
    engine::vocabulary::DictationVocabulary& vocabulary;
    const VocabularyVoice& voice;
    std::shared_ptr<platform::UserDefaults> appGroup;  // null when the suite cannot be opened
    // The synced settings, looked up at each change of the vocabulary switch; null: none exist.
    std::function<std::shared_ptr<SyncedSettings>()> synced;
    RivodArizoJob* job = nullptr;  // the process-wide clone job; none: nothing is cloned
    Download downloadModel;        // the speech model's download (it also switches clones on)
    platform::async::Executor main;
  };

  // Set by quick add before it opens a word; the next word edit sheet clears it and starts recording.
  static inline bool pendingRecord = false;

  explicit VocabularyModel(Environment environment);
  ~VocabularyModel();
  VocabularyModel(const VocabularyModel&) = delete;
  VocabularyModel& operator=(const VocabularyModel&) = delete;

  // Reads the words, voice records, clips, removed words and the voice sample afresh; never fails
  // (an unreadable piece is absent). Ends every word's chance to go back to its previous take.
  void reload();

  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  bool reuseComputation() const { return reuseComputation_; }
  void setReuseComputation(bool on);
  const std::vector<std::string>& words() const { return words_; }
  const std::map<std::string, WordVoice>& voices() const { return voices_; }
  const std::map<std::string, std::vector<float>>& clips() const { return clips_; }
  const std::vector<RemovedWord>& removed() const { return removed_; }
  const std::string& newWord() const { return newWord_; }
  void setNewWord(std::string text) { assign(newWord_, std::move(text)); }
  std::int64_t focusAdd() const { return focusAdd_; }
  void requestAddFocus() { assign(focusAdd_, focusAdd_ + 1); }
  bool modelEnabled() const { return modelEnabled_; }
  bool downloading() const { return downloading_; }
  const std::vector<float>& sample() const { return sample_; }
  RivodArizoJob* job() const { return environment_.job; }
  const VocabularyVoice& voice() const { return environment_.voice; }
  // A word with a voiced state and a clip that is not empty.
  bool hasPlayableAudio(const std::string& spelling) const;
  const std::optional<PageSheet>& sheet() const { return sheet_; }
  void setSheet(std::optional<PageSheet> sheet);
  const std::optional<std::vector<std::string>>& confirmRemove() const { return confirmRemove_; }
  void setConfirmRemove(std::optional<std::vector<std::string>> words) { assign(confirmRemove_, std::move(words)); }
  const std::optional<std::string>& removing() const { return removing_; }
  void setRemoving(std::optional<std::string> word) { assign(removing_, std::move(word)); }
  const std::optional<std::vector<std::string>>& confirmDelete() const { return confirmDelete_; }
  void setConfirmDelete(std::optional<std::vector<std::string>> words) { assign(confirmDelete_, std::move(words)); }
  bool showRemoved() const { return showRemoved_; }
  void setShowRemoved(bool shown) { assign(showRemoved_, shown); }

  WordVoiceState state(const std::string& spelling) const;
  // The words, in order, that still need audio (state none or needsReview).
  std::vector<std::string> wordsWithoutVoice() const;

  // The rows' and items' actions.
  void addWords();                          // parses the add field; adds, clears it and reloads
  void confirmRemoval();                    // removes the word `removing` names
  void restore(const std::vector<std::string>& spellings);
  void deletePermanently(const std::vector<std::string>& spellings);
  void removeWords(const std::vector<std::string>& spellings);  // the remove-all confirmation
  void recordSample();                      // opens the sample sheet; downloads the model once
  void cloneAll();                          // the words without audio, when clones can be made

  // The section's items in display order, rebuilt from the current fields on every call.
  std::vector<SettingsItem> items(const RowMaker& rows = {});

  // Listeners hear every change, in the order of their tokens.
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }

 private:
  template <class T>
  void assign(T& field, T value, bool always = false) {
    if (!always && field == value) return;
    field = std::move(value);
    notify();
  }
  void notify();
  std::vector<float> clipOf(const std::string& spelling, const WordTake& take) const;
  std::vector<float> readSample() const;
  platform::async::Async<void> download();

  Environment environment_;
  bool enabled_ = false;
  bool reuseComputation_ = true;
  std::vector<std::string> words_;
  std::map<std::string, WordVoice> voices_;
  std::map<std::string, std::vector<float>> clips_;
  std::vector<RemovedWord> removed_;
  std::string newWord_;
  std::int64_t focusAdd_ = 0;
  bool modelEnabled_ = false;
  bool downloading_ = false;
  std::vector<float> sample_;
  std::optional<PageSheet> sheet_;
  std::optional<std::vector<std::string>> confirmRemove_;
  std::optional<std::string> removing_;
  std::optional<std::vector<std::string>> confirmDelete_;
  bool showRemoved_ = false;

  std::optional<platform::async::Task<void>> download_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the download resumes only while true
  platform::Listeners<> listeners_;
  std::uint64_t storeListener_ = 0;
};

}  // namespace tamsel::app::vocabulary
