#pragma once
// TaughtWordStore: the operations of the words the user taught the recogniser in their own voice, one
// list per language (keyed by the catalogue's English name), and of the public reference cards found
// for a new word. The corrections page awaits each and continues on its main thread. A store must have
// made a change when its operation returns (TaughtWordFile is this system's).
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

}  // namespace tamsel::app::corrections
