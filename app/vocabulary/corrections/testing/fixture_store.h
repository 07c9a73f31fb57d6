#pragma once
// FixtureStore: a taught-word store for tests of the corrections page: words per language, counts and
// search results set by the test; every request recorded.
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "app/vocabulary/corrections/taught_word_store.h"

namespace tamsel::app::corrections::testing {

class FixtureStore final : public TaughtWordStore {
 public:
  platform::async::Async<std::vector<HotwordEntry>> words(std::string language) override {
    listed.push_back(language);
    // Keyed like the counts: a language's English name in any case.
    for (const auto& [name, entries] : byLanguage)
      if (lower(name) == lower(language)) co_return entries;
    co_return {};
  }
  platform::async::Async<std::vector<HotwordLanguage>> counts() override {
    ++countsRead;
    co_return languages;
  }
  platform::async::Async<void> remove(std::string language, std::string spelling) override {
    removed.push_back(language + "/" + spelling);
    auto& list = byLanguage[language];
    std::erase_if(list, [&](const HotwordEntry& entry) { return entry.spelling == spelling; });
    co_return;
  }
  platform::async::Async<void> rename(std::string language, std::string from, std::string to) override {
    renamed.push_back(language + "/" + from + "->" + to);
    co_return;
  }
  platform::async::Async<std::vector<CardSearchResult>> searchCards(std::string query) override {
    queries.push_back(query);
    co_return results;
  }
  platform::async::Async<void> addCard(std::string language, std::string word, CardSearchResult card) override {
    added.push_back(language + "/" + word + "/" + card.provider);
    co_return;
  }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  std::map<std::string, std::vector<HotwordEntry>> byLanguage;
  std::vector<HotwordLanguage> languages;
  std::vector<CardSearchResult> results;
  std::vector<std::string> listed, removed, renamed, queries, added;
  int countsRead = 0;
};

}  // namespace tamsel::app::corrections::testing
