#pragma once
// CorrectionsModel: the state and logic of the corrections page (the words taught in the user's own
// voice, one list per language) and of its add card (the public cards found for a new word, searched
// 0.35 s after the last change of the typed text, and the personal row that starts enrollment).
// The page's widgets (views/) draw it and forward the user's actions.
//
// Main thread only: every operation and every task it starts (loads, the search, rename, remove, add)
// run on `main` and await the store there. Tasks hold the model strongly until they end.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/language_catalog.h"
#include "app/vocabulary/corrections/taught_word_store.h"
#include "app/vocabulary/voice/sample_player.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/audio_output/audio_output.h"
#include "platform/os/clock.h"

namespace tamsel::app::corrections {

class CorrectionsModel : public std::enable_shared_from_this<CorrectionsModel> {
 public:
  struct Environment {
    TaughtWordStore& store;
    std::function<std::string()> preferredLanguage;  // the application state's, read once
    platform::AudioOutput& output;                   // the takes' player
    platform::Clock& clock;                          // the search's wait
    platform::async::Executor main;
  };
  static constexpr auto searchDelay = std::chrono::milliseconds(350);

  static std::shared_ptr<CorrectionsModel> make(Environment environment);
  // Told after any state change (the page redraws).
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  // The page came on show: counts, the language to show, and its words (once).
  void appear();
  platform::async::Async<void> firstLoad();
  platform::async::Async<void> reload();
  platform::async::Async<void> refreshLangCounts();

  // --- The language menu.
  // Every catalogue language with its count, then counted keys the catalogue lacks.
  std::vector<std::pair<LanguageInfo, int>> menuLanguages() const;
  // "<code>   <endonym>", and "   ·  <count>" when the count is at least 1.
  static std::string menuTitle(const LanguageInfo& language, int count);
  LanguageInfo selectedInfo() const { return LanguageCatalog::info(selectedLanguage_); }
  // Choosing a language (the menu): a change reloads the list.
  void selectLanguage(std::string language);

  // --- The search-or-add field.
  void setFilterText(std::string text);  // a change schedules a search
  // The filter without surrounding spaces and tabs, as typed.
  std::string query() const;
  std::vector<HotwordEntry> shown() const;
  bool exactMatch() const;
  std::uint32_t maxApplied() const;
  bool showsAddCard() const { return !query().empty() && !exactMatch(); }
  // Return in the field: enrolment for the query when it is no taught word yet.
  void submit();
  void beginEnroll(std::string word);
  void scheduleSearch();
  void addFromResult(const CardSearchResult& result);
  // The enrolment sheet was dismissed.
  void endEnroll();
  // The sheet's report that enrolment finished.
  void enrollFinished();

  // --- A word's row.
  const std::vector<float>& samples(const std::string& spelling) const;
  void play(const std::string& spelling);  // stops whatever plays instead, when anything does
  void remove(const std::string& spelling);
  void beginRename(const std::string& spelling);
  void setRenameText(std::string text);
  void cancelRename();
  bool renameWarning(const std::string& word) const;
  bool canRename(const std::string& word) const;
  void commitRename(const std::string& word);
  static bool isCaseSpaceVariant(std::string_view a, std::string_view b);

  // --- Texts of a row and of the add card.
  static std::string takesText(const HotwordEntry& entry);  // "/ipa/" or "1 take", "N takes"
  static std::string appliedTooltip(std::uint32_t applied);
  // "CR" for the package registry, "WIK" for "wikipedia", else the first three characters upper-cased.
  static std::string providerBadge(const std::string& provider);
  static constexpr std::string_view packageRegistryProvider = "crates.io";
  std::string resultTitle(const CardSearchResult& result) const;  // the title, or the query

  // --- State the page reads.
  const std::vector<HotwordEntry>& entries() const { return entries_; }
  bool loading() const { return loading_; }
  const std::string& filterText() const { return filterText_; }
  const std::optional<std::string>& editingWord() const { return editingWord_; }
  const std::string& selectedLanguage() const { return selectedLanguage_; }
  const std::vector<std::pair<std::string, int>>& langCounts() const { return langCounts_; }
  const std::vector<CardSearchResult>& publicResults() const { return publicResults_; }
  bool searching() const { return searching_; }
  const std::optional<std::string>& renamingWord() const { return renamingWord_; }
  const std::string& renameText() const { return renameText_; }
  bool renaming() const { return renaming_; }
  vocabulary::SamplePlayer& player() { return player_; }
  bool isPlaying() const { return player_.isPlaying(); }
  // Searches that reached the store (the debounce lets only the last text of a burst through).
  int searchesStarted() const { return searchesStarted_; }

 private:
  explicit CorrectionsModel(Environment environment);
  // The selected language's words (loading meanwhile), with an empty sample list for each new one.
  platform::async::Async<void> loadWords();
  platform::async::Async<void> search(std::string query);
  platform::async::Async<void> removeWord(std::string spelling);
  platform::async::Async<void> renameWord(std::string from, std::string to);
  platform::async::Async<void> addCard(std::string word, CardSearchResult card);
  void changed() const;

  Environment environment_;
  std::function<void()> changed_;
  vocabulary::SamplePlayer player_;
  bool appeared_ = false;

  std::vector<HotwordEntry> entries_;
  bool loading_ = true;
  std::string filterText_;
  std::map<std::string, std::vector<float>> audio_;  // take samples per spelling (16 kHz); only grows
  std::optional<std::string> editingWord_;
  std::string selectedLanguage_;
  std::vector<std::pair<std::string, int>> langCounts_;  // in the store's order, first value of a key kept
  std::vector<CardSearchResult> publicResults_;
  std::optional<platform::async::Task<void>> searchTask_;
  bool searching_ = false;
  std::optional<std::string> renamingWord_;
  std::string renameText_;
  bool renaming_ = false;
  int searchesStarted_ = 0;
};

}  // namespace tamsel::app::corrections
