#include "app/settings/settings_item.h"

#include <utility>

namespace tamsel::app {

SettingsItem::SettingsItem(std::string id, SettingsSectionID section, std::string title, std::optional<std::string> detail,
                           std::vector<std::string> keywords, std::optional<std::string> body,
                           std::function<void()> primary, Row row)
    : id(std::move(id)),
      section(section),
      title(std::move(title)),
      detail(std::move(detail)),
      keywords(std::move(keywords)),
      body(std::move(body)),
      primary(std::move(primary)),
      row(std::move(row)) {}

SettingsItem SettingsItem::grouped(SettingsGroup newGroup) const {
  SettingsItem copy = *this;
  copy.group = std::move(newGroup);
  return copy;
}

SettingsItem SettingsItem::onlyInSearch() const {
  SettingsItem copy = *this;
  copy.searchOnly = true;
  return copy;
}

}  // namespace tamsel::app
