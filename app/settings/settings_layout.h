#pragma once
// What the settings window shows for one item list, one search text and the sections the user
// opened in the search results. Three modes, chosen from the search text:
//  - browse (no text, or fewer than three letters): every section with visible items, in
//    declaration order, items in the builders' order; items with a help body stand apart as answers;
//  - help (text beginning "?"): only help material (items with a body, and the help section's), all
//    as ordinary items;
//  - search (at least three letters after a leading "?"): sections with matches, best first, each
//    showing its matches best first (an expanded section shows its unmatched ordinary items too).
// A value: computed at once from its inputs, then only read.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings_item.h"

namespace tamsel::app {

struct SettingsLayout {
  static constexpr std::int64_t minimumQuery = 3;

  struct Group {
    SettingsSectionID section;  // at most one group per section
    std::vector<SettingsItem> items;
    std::vector<SettingsItem> answers;  // browse mode only
    std::int64_t hidden = 0;            // search mode: the section's ordinary items that did not match
    bool expanded = false;              // search mode: the caller listed the section as expanded
  };

  std::vector<Group> groups;
  // Search mode: the scores of the matched items; help mode without a search: each item's id → 1.
  std::map<std::string, std::int64_t, std::less<>> matches;
  bool searching = false;  // search or help mode

  SettingsLayout(const std::vector<SettingsItem>& items, std::string_view query, const std::set<SettingsSectionID>& expanded);

  // The ids of every group's items (answers left out), in display order: the keyboard's path.
  std::vector<std::string> orderedIDs() const;
  // The first item (or answer) with exactly this id, in display order.
  const SettingsItem* item(std::string_view id) const;
};

// The link form of help texts: "tamsel-settings:" followed by an item id.
namespace SettingsLink {
inline constexpr std::string_view scheme = "tamsel-settings";
// The item id a link names: what follows "tamsel-settings:" when the scheme is exactly that.
std::optional<std::string> id(std::string_view url);
}  // namespace SettingsLink

}  // namespace tamsel::app
