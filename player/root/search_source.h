#pragma once
// What the search overlay asks of a server's search engine, and the answer it shows: the library's
// ranked record. The library's search engine (LibrarySearch, over the selected server's browser)
// fills it through LibrarySearchSource; the overlay's tests use a scripted source.
#include <memory>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "player/client/jellyfin_client.h"
#include "player/client/jellyfin_item.h"
#include "player/library/library_search.h"

namespace tamsel::player::root {

using SearchResult = player::SearchResult;  // one ranked match; its id names a grid cell
using SearchKind = SearchResult::Kind;

class SearchSource {
 public:
  virtual ~SearchSource() = default;
  // The signed-in session of the server searched: it builds the tiles' picture addresses.
  virtual const JellyfinSession& session() const = 0;
  // Loads or refreshes the title index; the overlay warms it when it appears and ignores failures.
  virtual platform::async::Async<JellyfinResult<void>> index() = 0;
  // The local ranking of `term`: synchronous, safe from any thread (the overlay runs it off the main thread).
  virtual std::vector<SearchResult> instant(const std::string& term) = 0;
  // The full search (local titles, the server's episodes and people).
  virtual platform::async::Async<JellyfinResult<std::vector<SearchResult>>> search(std::string term) = 0;
};

}  // namespace tamsel::player::root
