#include "app/settings/views/rows/mod_menu_items.h"

#include <QMenu>

namespace tamsel::app::settings_rows {

using Item = ModMenuItems::Item;
using K = Item::Kind;

std::vector<Item> ModMenuItems::items(const engine::ModCatalog::Listing& listing, const std::string& packTitle,
                                      const std::string& chosen) {
  std::vector<Item> items{Item::button("None", chosen.empty(), std::nullopt)};
  if (listing.mods.empty() && listing.older.empty() && listing.downloads.empty())
    items.push_back(Item::line(K::text, "No mods for " + packTitle + " yet"));
  for (const auto& entry : listing.mods) items.push_back(Item::button(entry.title, entry.id == chosen, entry));
  if (!listing.downloads.empty()) {
    items.push_back(Item::line(K::header, "Download"));
    for (const auto& entry : listing.downloads) {
      std::string text = entry.title;
      if (entry.sizeMB) text += " · " + std::to_string(*entry.sizeMB) + " MB";
      items.push_back(Item::button(std::move(text), false, entry));
    }
  }
  if (!listing.older.empty()) {
    items.push_back(Item::line(K::header, "Older"));
    for (const auto& entry : listing.older) items.push_back(Item::button(entry.title, entry.id == chosen, entry));
  }
  if (!listing.otherPacks.empty()) {
    items.push_back(Item::line(K::divider));
    items.push_back(Item::line(K::text, std::to_string(listing.otherPacks.size()) + " mods are for other packs"));
  }
  return items;
}

void ModMenuItems::fill(QMenu& menu, const std::vector<Item>& items, Pick pick) {
  menu.clear();
  for (const auto& item : items) {
    const QString text = QString::fromStdString(item.text);
    switch (item.kind) {
      case K::button: {
        auto* action = menu.addAction(text);
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        QObject::connect(action, &QAction::triggered, &menu, [pick, entry = item.entry] { pick(entry); });
        break;
      }
      case K::text:
        menu.addAction(text)->setEnabled(false);
        break;
      case K::header:
        menu.addSection(text);
        break;
      case K::divider:
        menu.addSeparator();
        break;
    }
  }
}

}  // namespace tamsel::app::settings_rows
