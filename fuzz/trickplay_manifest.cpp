// The media server's trickplay description of an item (its "Trickplay" map, decoded as a
// JellyfinItem) through the sheet arithmetic of the scrub stills. The input is two bytes of maximum
// width (big-endian), one byte choosing the media source (0: none, else the map's first key), then
// the item's JSON. Contract: a chosen resolution has a width, tile counts of at least 1 and an
// interval above 0; every time maps to a still whose sheet and cell give it back, with a cell inside
// its sheet's grid; a cell's rectangle lies inside the sheet image; a stand-in cell lies in its
// sheet; and the sheet's path keeps its six segments whatever the item id holds.
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/model/trickplay_layout.h"
#include "player/client/jellyfin_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  using tamsel::player::TrickplayLayout;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size < 3 || size > 65536) return 0;
  const std::int64_t maxWidth = (std::int64_t{data[0]} << 8) | data[1];
  const bool named = data[2] != 0;
  auto item = JellyfinCoding::decode<JellyfinItem>(std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));
  if (!item) return 0;
  std::optional<std::string> source;
  if (named && item->trickplay && !item->trickplay->empty()) source = item->trickplay->begin()->first;

  const auto layout = TrickplayLayout::choose(*item, source, maxWidth);
  if (!layout) return 0;
  const auto& info = layout->info;
  TAMSEL_CHECK(info.width && info.tileWidth >= 1 && info.tileHeight >= 1 && info.interval >= 1, "an unusable resolution");
  TAMSEL_CHECK(layout->interval > 0 && layout->interval == double(*info.interval) / 1000, "an interval not in seconds");
  const std::int64_t per = layout->perSheet();

  for (const double seconds : {0.0, 0.5, 9.99, 10.0, 1234.0, 1e6, 1e300, -1.0, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), double(maxWidth) * 7.3}) {
    const std::int64_t index = layout->stillIndex(seconds);
    TAMSEL_CHECK(index >= 0, "a negative still");
    const auto cell = layout->cell(index);
    if (!cell) {
      TAMSEL_CHECK(info.thumbnailCount && index >= *info.thumbnailCount, "a still dropped inside the count");
      continue;
    }
    TAMSEL_CHECK(cell->cell >= 0 && cell->cell < per && cell->sheet * per + cell->cell == index, "a cell that is not its still");
    TAMSEL_CHECK(cell->row < *info.tileHeight && cell->column < *info.tileWidth, "a cell outside the grid");
    for (const auto& [width, height] : {std::pair{1, 1}, {320, 180}, {3200, 1800}, {65535, 65535}}) {
      if (const auto rect = layout->crop(*cell, width, height)) {
        TAMSEL_CHECK(rect->x >= 0 && rect->y >= 0 && rect->width > 0 && rect->height > 0, "an empty or negative cell");
        TAMSEL_CHECK(std::int64_t{rect->x} + rect->width <= width && std::int64_t{rect->y} + rect->height <= height,
                     "a cell outside its sheet");
      }
    }
    for (const std::int64_t sheet : {std::int64_t{0}, cell->sheet, cell->sheet + 1, cell->sheet / 2}) {
      const std::int64_t standIn = layout->standInCell(index, sheet);
      TAMSEL_CHECK(standIn >= 0 && standIn < per, "a stand-in outside its sheet");
    }
    const std::string path = layout->sheetPath(item->id, cell->sheet);
    std::size_t slashes = 0;
    for (const char c : path) slashes += c == '/';
    TAMSEL_CHECK(path.starts_with("/Videos/") && slashes == 5 && path.ends_with(".jpg"), "a path of another shape");
    TAMSEL_CHECK(path.find_first_of("?#") == std::string::npos && path.find("/./") == std::string::npos &&
                     path.find("/../") == std::string::npos && path.find("//") == std::string::npos,
                 "an id that changes the path");
  }
  return 0;
}
