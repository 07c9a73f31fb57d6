#pragma once
// ModMenuItems: the content of the mod row's "Change" menu: "None", the mods that fit the loaded pack,
// a "Download" section of registry mods (with their size), an "Older" section, and after a divider how
// many mods are for other packs (not offered). The chosen mod carries the check; picking an item hands
// its entry (none for "None") to the row, and the menu itself changes nothing. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/packs/mods/mod_catalog.h"

class QMenu;

namespace tamsel::app::settings_rows {

struct ModMenuItems {
  using Entry = engine::ModCatalog::Entry;
  using Pick = std::function<void(const std::optional<Entry>&)>;
  struct Item {
    enum class Kind { button, text, header, divider };
    Kind kind = Kind::button;
    std::string text;
    bool checked = false;
    std::optional<Entry> entry;  // a button's pick; none for "None"
    bool operator==(const Item&) const = default;

    static Item button(std::string text, bool checked, std::optional<Entry> entry) {
      return {Kind::button, std::move(text), checked, std::move(entry)};
    }
    static Item line(Kind kind, std::string text = {}) { return {kind, std::move(text), false, std::nullopt}; }
  };

  static std::vector<Item> items(const engine::ModCatalog::Listing& listing, const std::string& packTitle,
                                 const std::string& chosen);
  // Replaces the menu's content with the items; a button calls `pick` with its entry.
  static void fill(QMenu& menu, const std::vector<Item>& items, Pick pick);
};

}  // namespace tamsel::app::settings_rows
