#include "player/root/library_search_source.h"

#include "player/library/library_search.h"

namespace tamsel::player::root {

platform::async::Async<JellyfinResult<void>> LibrarySearchSource::index() {
  const std::shared_ptr<ServerBrowser> browser = browser_;  // the frame keeps the engine alive
  auto titles = co_await browser->search().index();
  if (!titles) co_return std::unexpected(std::move(titles.error()));
  co_return JellyfinResult<void>{};
}

}  // namespace tamsel::player::root
