#include "app/settings/settings_run.h"

#include <algorithm>

namespace tamsel::app {

std::vector<SettingsRun> SettingsRun::of(const std::vector<SettingsItem>& items) {
  std::vector<SettingsRun> runs;
  for (const SettingsItem& item : items) {
    if (item.group && !runs.empty() && runs.back().group == item.group) {
      runs.back().items.push_back(item);
      continue;
    }
    runs.push_back({.id = item.group ? item.group->id + "/" + item.id : item.id, .group = item.group, .items = {item}});
  }
  return runs;
}

GroupShown GroupShown::of(const SettingsGroup& group, std::size_t count, bool previews, bool open) {
  if (!previews || !group.preview) return {count, false};
  const auto preview = static_cast<std::size_t>(std::max<std::int64_t>(*group.preview, 0));
  const bool control = preview < count;
  return {open ? count : std::min(preview, count), control};
}

}  // namespace tamsel::app
