#pragma once
// SearchTile: one search result in the overlay's grid: a 2:3 picture, the title (two lines at
// most) and the result's label in upper case, wrapped whole. Films, series and episodes show their poster; a
// person shows a portrait in a circle on a poster-shaped panel, or initials when the server has no
// portrait. The tile is only a label: the overlay wraps it in a button. Pictures come through the
// image loader the overlay is given (asynchronous; the plain panel shows until one arrives, and for
// good when the load fails).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "player/root/search_source.h"

namespace tamsel::player::root {

// Loads the image at `url` and hands it to `done` on the main thread (none when it failed).
using TileImages = std::function<void(const std::string& url, std::function<void(std::optional<QImage>)> done)>;

// The Primary image at a width of 300, when the item has a tag for it.
std::optional<std::string> tilePictureURL(const SearchResult& result, const JellyfinSession& session);

class SearchTile : public QWidget {
 public:
  SearchTile(SearchResult result, const JellyfinSession& session, const TileImages& images, QWidget* parent = nullptr);
  const SearchResult& result() const { return result_; }

 private:
  SearchResult result_;
};

}  // namespace tamsel::player::root
