#pragma once
// TaughtWordStore: the operations of the words the user taught the recogniser in their own voice, one
// list per language (keyed by the catalogue's English name), and of the public reference cards found
// for a new word. The corrections page awaits each and continues on its main thread. This system has
// no store behind it yet: `EmptyTaughtWordStore` lists, counts and finds nothing, and its remove,
// rename and add change nothing; a store that keeps words must have made a change when it returns.
#include <string>
#include <vector>

#include "engine/adapter/hotword_records.h"
#include "platform/async/async.h"

namespace tamsel::app::corrections {

using engine::adapter::CardSearchResult;
using engine::adapter::HotwordEntry;
using engine::adapter::HotwordLanguage;

class TaughtWordStore {
 public:
  virtual ~TaughtWordStore() = default;
  // The words of `language`, in display order.
  virtual platform::async::Async<std::vector<HotwordEntry>> words(std::string language) = 0;
  // How many words each language has, keyed by the language's English name in lower case.
  virtual platform::async::Async<std::vector<HotwordLanguage>> counts() = 0;
  virtual platform::async::Async<void> remove(std::string language, std::string spelling) = 0;
  virtual platform::async::Async<void> rename(std::string language, std::string from, std::string to) = 0;
  // At most one card per provider.
  virtual platform::async::Async<std::vector<CardSearchResult>> searchCards(std::string query) = 0;
  virtual platform::async::Async<void> addCard(std::string language, std::string word, CardSearchResult card) = 0;
};

class EmptyTaughtWordStore final : public TaughtWordStore {
 public:
  platform::async::Async<std::vector<HotwordEntry>> words(std::string) override { co_return {}; }
  platform::async::Async<std::vector<HotwordLanguage>> counts() override { co_return {}; }
  platform::async::Async<void> remove(std::string, std::string) override { co_return; }
  platform::async::Async<void> rename(std::string, std::string, std::string) override { co_return; }
  platform::async::Async<std::vector<CardSearchResult>> searchCards(std::string) override { co_return {}; }
  platform::async::Async<void> addCard(std::string, std::string, CardSearchResult) override { co_return; }
};

}  // namespace tamsel::app::corrections
