#include "app/settings/settings_layout.h"

#include <algorithm>
#include <array>

#include "app/settings/settings_search.h"

namespace tamsel::app {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

using Buckets = std::array<std::vector<const SettingsItem*>, allSettingsSections.size()>;

std::size_t index(SettingsSectionID section) { return static_cast<std::size_t>(section); }

std::vector<SettingsItem> copies(const std::vector<const SettingsItem*>& items) {
  std::vector<SettingsItem> out;
  out.reserve(items.size());
  for (const SettingsItem* item : items) out.push_back(*item);
  return out;
}

}  // namespace

SettingsLayout::SettingsLayout(const std::vector<SettingsItem>& items, std::string_view rawQuery,
                               const std::set<SettingsSectionID>& expanded) {
  std::string_view query = trimmed(rawQuery);
  const bool help = query.starts_with('?');
  std::vector<SettingsItem> helpItems;
  if (help) {
    query = trimmed(query.substr(1));
    for (const SettingsItem& item : items)
      if (item.body || item.section == SettingsSectionID::help) helpItems.push_back(item);
  }
  const std::vector<SettingsItem>& considered = help ? helpItems : items;

  Buckets buckets;
  for (const SettingsItem& item : considered) buckets[index(item.section)].push_back(&item);

  if (SettingsSearch::letterCount(query) >= minimumQuery) {
    matches = SettingsSearch::scores(query, considered);
    searching = true;
    auto scoreOf = [&](const SettingsItem* item) -> std::optional<std::int64_t> {
      auto found = matches.find(item->id);
      return found == matches.end() ? std::nullopt : std::optional(found->second);
    };
    std::vector<std::int64_t> best;
    for (SettingsSectionID section : allSettingsSections) {
      const auto& bucket = buckets[index(section)];
      std::vector<const SettingsItem*> matched;
      for (const SettingsItem* item : bucket)
        if (scoreOf(item)) matched.push_back(item);
      if (matched.empty()) continue;
      const bool open = expanded.contains(section);
      std::vector<const SettingsItem*> shown;
      if (open) {
        for (const SettingsItem* item : bucket)
          if (!item->searchOnly || scoreOf(item)) shown.push_back(item);
      } else {
        shown = matched;
        std::ranges::stable_sort(shown, std::ranges::greater{}, [&](const SettingsItem* item) { return *scoreOf(item); });
      }
      const auto ordinary = std::ranges::count_if(bucket, [](const SettingsItem* item) { return !item->searchOnly; });
      const auto ordinaryMatched = std::ranges::count_if(matched, [](const SettingsItem* item) { return !item->searchOnly; });
      std::int64_t top = 0;
      for (const SettingsItem* item : shown) top = std::max(top, scoreOf(item).value_or(0));
      groups.push_back({section, copies(shown), {}, static_cast<std::int64_t>(ordinary - ordinaryMatched), open});
      best.push_back(top);
    }
    // Best score first; stable, so equal scores keep the sections' declaration order.
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, std::ranges::greater{}, [&](std::size_t i) { return best[i]; });
    std::vector<Group> sorted;
    sorted.reserve(groups.size());
    for (std::size_t i : order) sorted.push_back(std::move(groups[i]));
    groups = std::move(sorted);
    return;
  }

  searching = help;
  if (help)
    for (const SettingsItem& item : considered) matches[item.id] = 1;
  for (SettingsSectionID section : allSettingsSections) {
    Group group{section, {}, {}, 0, false};
    for (const SettingsItem* item : buckets[index(section)]) {
      if (item->searchOnly) continue;
      (help || !item->body ? group.items : group.answers).push_back(*item);
    }
    if (!group.items.empty() || !group.answers.empty()) groups.push_back(std::move(group));
  }
}

std::vector<std::string> SettingsLayout::orderedIDs() const {
  std::vector<std::string> out;
  for (const Group& group : groups)
    for (const SettingsItem& item : group.items) out.push_back(item.id);
  return out;
}

const SettingsItem* SettingsLayout::item(std::string_view id) const {
  for (const Group& group : groups) {
    for (const auto* list : {&group.items, &group.answers})
      for (const SettingsItem& item : *list)
        if (item.id == id) return &item;
  }
  return nullptr;
}

std::optional<std::string> SettingsLink::id(std::string_view url) {
  if (url.size() <= scheme.size() || !url.starts_with(scheme) || url[scheme.size()] != ':') return std::nullopt;
  return std::string(url.substr(scheme.size() + 1));
}

}  // namespace tamsel::app
