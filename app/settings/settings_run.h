#pragma once
// SettingsRun: the items a section card draws as one block: adjacent items of one group under its
// header, or one ungrouped item alone. GroupShown: which of a group's items a card shows while
// browsing, and whether it offers its "Show all" / "Show less" control. Values, no Qt.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings_item.h"

namespace tamsel::app {

struct SettingsRun {
  // "<group id>/<first item id>" for a grouped run, the item's id otherwise: its identity in the card.
  std::string id;
  std::optional<SettingsGroup> group;
  std::vector<SettingsItem> items;  // in layout order, never empty

  // Walks `items` in order: an item whose group equals the last run's joins it; any other starts a run.
  static std::vector<SettingsRun> of(const std::vector<SettingsItem>& items);
};

struct GroupShown {
  std::size_t items = 0;  // a prefix of the run's items
  bool control = false;   // the expand control, "Show less" when open, "Show all %lld" when closed

  // `previews` is false while searching (every item, no control); a negative preview counts as 0.
  static GroupShown of(const SettingsGroup& group, std::size_t count, bool previews, bool open);
};

}  // namespace tamsel::app
