#include "app/settings/views/rows/mod_menu_items.h"

#include <gtest/gtest.h>

#include <QMenu>

#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace kit = platform::ui::testing;
using engine::ModCatalog::Entry;
using engine::ModCatalog::Listing;
using Item = ModMenuItems::Item;
using K = Item::Kind;

Entry local(std::string id, std::string title) {
  return {.id = id, .title = std::move(title), .base = {}, .place = Entry::Local{"/mods/" + id, id.starts_with("older/")}, .sizeMB = std::nullopt};
}
Entry download(std::string pack, std::string title, std::optional<int64_t> sizeMB) {
  return {.id = "registry:" + pack, .title = std::move(title), .base = {}, .place = Entry::Registry{pack}, .sizeMB = sizeMB};
}

TEST(ModMenuItemsTest, TheMenuFollowsTheListingInItsOrder) {
  const Entry crisp = local("crisp", "Crisp"), oldCrisp = local("older/crisp", "crisp"), other = local("calm", "Calm");
  const Entry big = download("mod-big", "Big", 120), bare = download("mod-bare", "Bare", std::nullopt);
  struct Case {
    const char* name;
    Listing listing;
    std::string chosen;
    std::vector<Item> items;
  } cases[] = {
      {"empty", {}, "", {Item::button("None", true, std::nullopt), Item::line(K::text, "No mods for this pack yet")}},
      {"only other packs", {{}, {}, {}, {other, other, other}}, "",
       {Item::button("None", true, std::nullopt), Item::line(K::text, "No mods for this pack yet"), Item::line(K::divider), Item::line(K::text, "3 mods are for other packs")}},
      {"every part, an older mod chosen", {{crisp}, {oldCrisp}, {big, bare}, {other}}, "older/crisp",
       {Item::button("None", false, std::nullopt),
        Item::button("Crisp", false, crisp),
        Item::line(K::header, "Download"),
        Item::button("Big · 120 MB", false, big),
        Item::button("Bare", false, bare),
        Item::line(K::header, "Older"),
        Item::button("crisp", true, oldCrisp),
        Item::line(K::divider),
        Item::line(K::text, "1 mods are for other packs")}},
      {"a download's id is never checked", {{crisp}, {}, {big}, {}}, "registry:mod-big",
       {Item::button("None", false, std::nullopt), Item::button("Crisp", false, crisp), Item::line(K::header, "Download"), Item::button("Big · 120 MB", false, big)}},
  };
  for (const auto& c : cases) EXPECT_EQ(ModMenuItems::items(c.listing, "this pack", c.chosen), c.items) << c.name;
}

TEST(ModMenuItemsTest, TheFilledMenuPicksTheEntryOrNoneAndOffersNoTextLine) {
  kit::app();
  const Entry crisp = local("crisp", "Crisp");
  QMenu menu;
  std::vector<std::optional<Entry>> picked;
  ModMenuItems::fill(menu, ModMenuItems::items({{crisp}, {}, {}, {local("x", "X")}}, "Vesk", "crisp"),
                     [&](const std::optional<Entry>& entry) { picked.push_back(entry); });
  auto actions = menu.actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_FALSE(actions[0]->isChecked());
  EXPECT_TRUE(actions[1]->isChecked());
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_FALSE(actions[3]->isEnabled());
  actions[1]->trigger();
  actions[0]->trigger();
  EXPECT_EQ(picked, (std::vector<std::optional<Entry>>{crisp, std::nullopt}));
}

}  // namespace
}  // namespace tamsel::app::settings_rows
