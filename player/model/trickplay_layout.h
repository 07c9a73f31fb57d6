#pragma once
// The arithmetic of the media server's trickplay sheets, without images: which of an item's
// resolutions to use, which sheet and cell hold the still of a time, the cell's rectangle in a
// sheet, the cell a fetched neighbouring sheet stands in with, and the sheet's request. JellyfinTrickplay
// (jellyfin_trickplay.h) fetches and cuts the sheets with it; it is Qt-free so the fuzz target over
// the server's trickplay description builds without the views.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "player/client/jellyfin_item.h"
#include "player/client/jellyfin_url.h"
#include "player/model/thumbnail_source.h"

namespace tamsel::player {

// A cell's rectangle in a sheet image, from its top-left corner, in pixels.
struct SheetRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const SheetRect&) const = default;
};

// Where a still lies: its sheet, and its cell within the sheet (cells run left to right, then top to
// bottom).
struct SheetCell {
  std::int64_t sheet = 0;
  std::int64_t cell = 0;
  std::int64_t row = 0;
  std::int64_t column = 0;
  bool operator==(const SheetCell&) const = default;
};

struct TrickplayLayout {
  JellyfinTrickplayInfo info;  // the chosen resolution; its width always present, interval ≥ 1
  double interval = 0;  // seconds between stills

  // The resolution of `item` for `mediaSource` (that entry of its trickplay map, else the map's
  // first): among the resolutions whose key is a decimal width and whose interval and tile counts
  // are present and at least 1, the widest at most `maxWidth`, else the narrowest; the first met on
  // equal widths. None when there is no such resolution.
  static std::optional<TrickplayLayout> choose(const JellyfinItem& item, const std::optional<std::string>& mediaSource,
                                               std::int64_t maxWidth);

  std::int64_t perSheet() const { return *info.tileWidth * *info.tileHeight; }
  std::int64_t stillIndex(double seconds) const { return player::stillIndex(seconds, interval); }
  // None past the description's thumbnail count.
  std::optional<SheetCell> cell(std::int64_t index) const;
  SheetCell cellOf(std::int64_t sheet, std::int64_t cell) const;
  // The cell's rectangle in a sheet image of `sheetWidth` × `sheetHeight`: a tile-count share of the
  // sheet, no taller than the description's height; none when it would hold no pixel.
  std::optional<SheetRect> crop(const SheetCell& cell, int sheetWidth, int sheetHeight) const;
  // The cell that a fetched `sheet` gives for the still `index` held by another sheet: the last cell
  // of an earlier sheet, the first of a later one.
  std::int64_t standInCell(std::int64_t index, std::int64_t sheet) const;

  // The sheet's request: "/Videos/<item>/Trickplay/<width>/<sheet>.jpg" with the item id
  // percent-encoded as one path segment, and "mediaSourceId" as a query value when there is one.
  std::string sheetPath(std::string_view item, std::int64_t sheet) const;
  static JellyfinQuery sheetQuery(const std::optional<std::string>& mediaSource);
};

}  // namespace tamsel::player
