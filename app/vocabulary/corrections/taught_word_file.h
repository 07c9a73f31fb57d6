#pragma once
// TaughtWordFile: the taught-word store of this system, one JSON document
// ("<hotword store>/taught-words.json", the pretty sorted form) holding each language's words with
// their takes, pronunciation, applied corrections and the public cards chosen for them. Read once, on
// first use; every change is written through to the file atomically before its operation returns.
// A document that cannot be read is moved aside to "taught-words.unreadable.json" (nothing lost) and
// the store starts empty; where it cannot be moved, nothing is written over it. A write that fails is
// logged and the change stays in memory.
//
// Languages are keyed by their English name in lower case, whatever case the caller gives. Public
// cards come from web sources this build reaches none of: the search finds nothing, and a card added
// by hand is kept with its word. Any thread: one lock guards the document and its file.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/vocabulary/corrections/taught_word_store.h"

namespace tamsel::app::corrections {

class TaughtWordFile final : public TaughtWordStore {
 public:
  static constexpr const char* fileName = "taught-words.json";
  static constexpr const char* asideName = "taught-words.unreadable.json";

  // `folder` is made on the first write (empty: no data folder, the words kept in memory only);
  // `log` (none: nowhere) takes one "CORRECTIONS: …" line.
  TaughtWordFile(std::filesystem::path folder, std::function<void(const std::string&)> log);

  platform::async::Async<std::vector<HotwordEntry>> words(std::string language) override;
  platform::async::Async<std::vector<HotwordLanguage>> counts() override;
  platform::async::Async<void> remove(std::string language, std::string spelling) override;
  // Only when no word of the language is spelled `to` already.
  platform::async::Async<void> rename(std::string language, std::string from, std::string to) override;
  platform::async::Async<std::vector<CardSearchResult>> searchCards(std::string query) override;
  // The word is added when new (no takes yet); the card replaces any of the same provider.
  platform::async::Async<void> addCard(std::string language, std::string word, CardSearchResult card) override;
  // One enrolled voice take of the word: added when new, else its takes count one more.
  platform::async::Async<void> enrol(std::string language, std::string spelling);

  struct Word {
    HotwordEntry entry;
    std::vector<CardSearchResult> cards;
  };
  struct Language {
    std::string key;
    std::vector<Word> words;
  };

 private:
  std::vector<Language>& document();  // under lock_
  Language& language(const std::string& name);  // made when missing; under lock_
  void save();  // under lock_
  void say(const std::string& line) const {
    if (log_) log_(line);
  }

  const std::filesystem::path folder_;
  const std::function<void(const std::string&)> log_;
  std::mutex lock_;
  std::optional<std::vector<Language>> languages_;
  bool writable_ = true;
};

}  // namespace tamsel::app::corrections
