#pragma once
// One declared entry of the settings window (a setting, an action, a status line or a help answer)
// and the named run of items a section card draws together. Plain values: the section builders
// make them, the layout orders them, the window draws them. The row is a factory over a
// forward-declared QWidget, so the model builds and is tested without Qt; only the views make rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings_section_id.h"

class QWidget;

namespace tamsel::app {

struct SettingsGroup {
  std::string id;  // unique among groups
  std::string title;
  std::optional<std::string> detail;
  // A closed group shows only its first `preview` items while browsing; none: every item, no control.
  std::optional<std::int64_t> preview;
  bool help = false;  // the header offers a help button
  // Consecutive items of equal groups are drawn as one run.
  bool operator==(const SettingsGroup&) const = default;
};

struct SettingsItem {
  // Builds the item's row under `parent`; called on the main thread whenever the window draws it.
  using Row = std::function<QWidget*(QWidget* parent)>;

  std::string id;  // dotted, section first: "audio.microphones"; what links and navigation name
  SettingsSectionID section;
  std::string title;                  // localised by the builder; searched with the highest weight
  std::optional<std::string> detail;  // one line under the title
  std::vector<std::string> keywords;  // extra search words, not shown
  std::optional<std::string> body;    // a help answer in Markdown: the item is an answer
  std::function<void()> primary;      // run when the item is activated from the keyboard; may be empty
  Row row;
  std::optional<SettingsGroup> group;
  bool searchOnly = false;  // shown only as a search match, never while browsing

  // The builders' form: no group, not search-only. A row factory returning any widget type fits `Row`.
  SettingsItem(std::string id, SettingsSectionID section, std::string title, std::optional<std::string> detail = {},
               std::vector<std::string> keywords = {}, std::optional<std::string> body = {},
               std::function<void()> primary = {}, Row row = {});

  SettingsItem grouped(SettingsGroup group) const;
  SettingsItem onlyInSearch() const;
};

}  // namespace tamsel::app
