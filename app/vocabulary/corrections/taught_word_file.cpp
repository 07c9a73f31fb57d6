#include "app/vocabulary/corrections/taught_word_file.h"

#include <algorithm>

#include "engine/vocabulary/word_key.h"
#include "platform/base/file.h"
#include "platform/os/json.h"
#include "protocol/wire/json_coding.h"
#include "platform/base/private_files.h"

namespace tamsel::app::corrections {
namespace {

using platform::async::Async;
using protocol::field;

// The document's records, read and written by the one strict coder.
struct StoredCard {
  std::string provider, title, description, iconUrl;
  static constexpr auto fields() {
    return std::tuple{field("provider", &StoredCard::provider), field("title", &StoredCard::title),
                      field("description", &StoredCard::description), field("iconUrl", &StoredCard::iconUrl)};
  }
};
struct StoredWord {
  std::string spelling;
  std::uint32_t takes = 0;
  std::string ipa;
  std::uint32_t applied = 0;
  std::vector<StoredCard> cards;
  static constexpr auto fields() {
    return std::tuple{field("spelling", &StoredWord::spelling), field("takes", &StoredWord::takes),
                      field("ipa", &StoredWord::ipa), field("applied", &StoredWord::applied),
                      field("cards", &StoredWord::cards)};
  }
};
struct StoredLanguage {
  std::string language;
  std::vector<StoredWord> words;
  static constexpr auto fields() {
    return std::tuple{field("language", &StoredLanguage::language), field("words", &StoredLanguage::words)};
  }
};
struct TaughtWordsDocument {
  std::uint32_t version = 1;
  std::vector<StoredLanguage> languages;
  static constexpr auto fields() {
    return std::tuple{field("version", &TaughtWordsDocument::version), field("languages", &TaughtWordsDocument::languages)};
  }
};

std::string languageKey(const std::string& name) { return engine::vocabulary::lowercased(name); }

TaughtWordFile::Word wordOf(StoredWord stored) {
  TaughtWordFile::Word word{{stored.spelling, stored.takes, stored.ipa, stored.applied}, {}};
  for (auto& card : stored.cards) word.cards.push_back({card.provider, card.title, card.description, card.iconUrl});
  return word;
}

StoredWord storedOf(const TaughtWordFile::Word& word) {
  StoredWord stored{word.entry.spelling, word.entry.takes, word.entry.ipa, word.entry.applied, {}};
  for (const auto& card : word.cards) stored.cards.push_back({card.provider, card.title, card.description, card.iconUrl});
  return stored;
}

}  // namespace

TaughtWordFile::TaughtWordFile(std::filesystem::path folder, std::function<void(const std::string&)> log)
    : folder_(std::move(folder)), log_(std::move(log)) {}

std::vector<TaughtWordFile::Language>& TaughtWordFile::document() {
  if (languages_) return *languages_;
  languages_.emplace();
  if (folder_.empty()) return *languages_;  // no data folder: nothing to read
  const auto path = folder_ / fileName;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return *languages_;
  std::optional<std::string> why;
  std::optional<TaughtWordsDocument> read;
  if (auto text = platform::readFileText(path, platform::file_limits::document); !text) {
    why = text.error().description();
  } else if (auto parsed = protocol::decodeText<TaughtWordsDocument>(*text); !parsed) {
    why = parsed.error().description();
  } else {
    read = std::move(*parsed);
  }
  if (why) {
    std::filesystem::rename(path, folder_ / asideName, error);
    // Where it cannot be moved aside, nothing is written over it either.
    writable_ = !error;
    say("CORRECTIONS: " + path.string() + " is unreadable (" + *why + "); " +
         (error ? "it could not be moved aside (" + error.message() + "), so nothing is saved over it"
                : std::string("moved aside to ") + asideName) +
         "; starting empty");
    return *languages_;
  }
  for (auto& stored : read->languages) {
    Language& into = language(stored.language);
    for (auto& word : stored.words) into.words.push_back(wordOf(std::move(word)));
  }
  return *languages_;
}

TaughtWordFile::Language& TaughtWordFile::language(const std::string& name) {
  const std::string key = languageKey(name);
  auto& languages = *languages_;
  auto found = std::ranges::find(languages, key, &Language::key);
  if (found != languages.end()) return *found;
  return languages.emplace_back(Language{key, {}});
}

void TaughtWordFile::save() {
  if (folder_.empty()) return say("CORRECTIONS: not saved: there is no data folder");
  if (!writable_) return say("CORRECTIONS: not saved: the unreadable document is still in the way");
  TaughtWordsDocument stored;
  for (const auto& language : *languages_) {
    if (language.words.empty()) continue;
    StoredLanguage entry{language.key, {}};
    for (const auto& word : language.words) entry.words.push_back(storedOf(word));
    stored.languages.push_back(std::move(entry));
  }
  auto text = platform::prettyJSON(protocol::encode(stored));
  // Words the user taught are theirs alone, and the folder may be the first of the support folder.
  (void)platform::makePrivateFolder(folder_);
  if (!text) return say("CORRECTIONS: not saved: " + text.error().description());
  if (auto written = platform::writeFileAtomically(folder_ / fileName, *text + "\n", 0600); !written) {
    say("CORRECTIONS: not saved: " + written.error().description());
  }
}

Async<std::vector<HotwordEntry>> TaughtWordFile::words(std::string language) {
  std::lock_guard guard(lock_);
  document();
  std::vector<HotwordEntry> entries;
  for (const auto& word : this->language(language).words) entries.push_back(word.entry);
  co_return entries;
}

Async<std::vector<HotwordLanguage>> TaughtWordFile::counts() {
  std::lock_guard guard(lock_);
  std::vector<HotwordLanguage> counts;
  for (const auto& language : document())
    if (!language.words.empty()) counts.push_back({language.key, static_cast<std::uint32_t>(language.words.size())});
  co_return counts;
}

Async<void> TaughtWordFile::remove(std::string language, std::string spelling) {
  std::lock_guard guard(lock_);
  document();
  auto& words = this->language(language).words;
  if (std::erase_if(words, [&](const Word& word) { return word.entry.spelling == spelling; }) > 0) save();
  co_return;
}

Async<void> TaughtWordFile::rename(std::string language, std::string from, std::string to) {
  std::lock_guard guard(lock_);
  document();
  auto& words = this->language(language).words;
  const auto spelled = [&](const std::string& spelling) {
    return std::ranges::find_if(words, [&](const Word& word) { return word.entry.spelling == spelling; });
  };
  auto found = spelled(from);
  if (found == words.end() || from == to || spelled(to) != words.end()) co_return;
  found->entry.spelling = to;
  save();
}

Async<std::vector<CardSearchResult>> TaughtWordFile::searchCards(std::string) { co_return {}; }

Async<void> TaughtWordFile::addCard(std::string language, std::string word, CardSearchResult card) {
  std::lock_guard guard(lock_);
  document();
  auto& words = this->language(language).words;
  auto found = std::ranges::find_if(words, [&](const Word& kept) { return kept.entry.spelling == word; });
  if (found == words.end()) found = words.insert(words.end(), Word{{word, 0, "", 0}, {}});
  std::erase_if(found->cards, [&](const CardSearchResult& kept) { return kept.provider == card.provider; });
  found->cards.push_back(std::move(card));
  save();
  co_return;
}

Async<void> TaughtWordFile::enrol(std::string language, std::string spelling) {
  std::lock_guard guard(lock_);
  document();
  auto& words = this->language(language).words;
  auto found = std::ranges::find_if(words, [&](const Word& kept) { return kept.entry.spelling == spelling; });
  if (found == words.end()) found = words.insert(words.end(), Word{{spelling, 0, "", 0}, {}});
  ++found->entry.takes;
  save();
  co_return;
}

}  // namespace tamsel::app::corrections
