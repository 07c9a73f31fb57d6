#pragma once
// LibrarySearchSource: the overlay's search source over a server browser's LibrarySearch. It keeps
// the browser alive while the overlay holds it, so a sign-out under an open overlay leaves its
// searches a valid engine (their answers are simply no longer shown).
#include <memory>
#include <string>
#include <vector>

#include "player/library/media_library.h"
#include "player/root/search_source.h"

namespace tamsel::player::root {

class LibrarySearchSource final : public SearchSource {
 public:
  explicit LibrarySearchSource(std::shared_ptr<ServerBrowser> browser) : browser_(std::move(browser)) {}

  const JellyfinSession& session() const override { return browser_->search().session(); }
  platform::async::Async<JellyfinResult<void>> index() override;
  std::vector<SearchResult> instant(const std::string& term) override { return browser_->search().instant(term); }
  platform::async::Async<JellyfinResult<std::vector<SearchResult>>> search(std::string term) override {
    return browser_->search().search(std::move(term));
  }

 private:
  std::shared_ptr<ServerBrowser> browser_;
};

}  // namespace tamsel::player::root
