#include "player/model/trickplay_layout.h"

#include <algorithm>

#include "platform/base/decimal_text.h"

namespace tamsel::player {

namespace {

bool atLeastOne(const std::optional<std::int64_t>& value) { return value && *value >= 1; }

// Tile counts the sheet arithmetic can multiply without overflow; a server that sends more describes
// no sheet a client could fetch.
constexpr std::int64_t kMaxTiles = std::int64_t{1} << 20;

}  // namespace

std::optional<TrickplayLayout> TrickplayLayout::choose(const JellyfinItem& item,
                                                       const std::optional<std::string>& mediaSource,
                                                       std::int64_t maxWidth) {
  // An item without an id names no sheet: its sheets' path would lose a segment ("/Videos//Trickplay").
  if (item.id.empty() || !item.trickplay || item.trickplay->empty()) return std::nullopt;
  const auto& sources = *item.trickplay;
  auto entry = mediaSource ? sources.find(*mediaSource) : sources.end();
  if (entry == sources.end()) entry = sources.begin();

  struct Candidate {
    std::int64_t width;
    const JellyfinTrickplayInfo* info;
  };
  std::optional<Candidate> fitting, narrowest;
  for (const auto& [key, info] : entry->second) {
    const auto width = platform::parseDigits(key);
    if (!width || !atLeastOne(info.interval) || !atLeastOne(info.tileWidth) || !atLeastOne(info.tileHeight)) continue;
    if (*info.tileWidth > kMaxTiles || *info.tileHeight > kMaxTiles) continue;
    const Candidate candidate{*width, &info};
    if (*width <= maxWidth && (!fitting || *width > fitting->width)) fitting = candidate;
    if (!narrowest || *width < narrowest->width) narrowest = candidate;
  }
  const auto chosen = fitting ? fitting : narrowest;
  if (!chosen) return std::nullopt;
  TrickplayLayout layout{*chosen->info, double(*chosen->info->interval) / 1000};
  if (!layout.info.width) layout.info.width = chosen->width;
  return layout;
}

SheetCell TrickplayLayout::cellOf(std::int64_t sheet, std::int64_t cell) const {
  return {sheet, cell, cell / *info.tileWidth, cell % *info.tileWidth};
}

std::optional<SheetCell> TrickplayLayout::cell(std::int64_t index) const {
  if (info.thumbnailCount && index >= *info.thumbnailCount) return std::nullopt;
  return cellOf(index / perSheet(), index % perSheet());
}

std::optional<SheetRect> TrickplayLayout::crop(const SheetCell& cell, int sheetWidth, int sheetHeight) const {
  const std::int64_t cellWidth = sheetWidth / *info.tileWidth;
  std::int64_t cellHeight = sheetHeight / *info.tileHeight;
  if (info.height && *info.height >= 0) cellHeight = std::min(cellHeight, *info.height);
  if (cellWidth <= 0 || cellHeight <= 0) return std::nullopt;
  return SheetRect{int(cell.column * cellWidth), int(cell.row * cellHeight), int(cellWidth), int(cellHeight)};
}

std::int64_t TrickplayLayout::standInCell(std::int64_t index, std::int64_t sheet) const {
  const std::int64_t per = perSheet();
  // index − per × sheet, without overflow for sheets far from the index
  if (sheet > index / per) return 0;
  if (sheet < index / per) return per - 1;
  return std::clamp<std::int64_t>(index - per * sheet, 0, per - 1);
}

std::string TrickplayLayout::sheetPath(std::string_view item, std::int64_t sheet) const {
  return requestPath({"Videos", item, "Trickplay", std::to_string(*info.width), std::to_string(sheet) + ".jpg"});
}

JellyfinQuery TrickplayLayout::sheetQuery(const std::optional<std::string>& mediaSource) {
  if (!mediaSource) return {};
  return {{"mediaSourceId", *mediaSource}};
}

}  // namespace tamsel::player
