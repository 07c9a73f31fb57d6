// The mods menu column: its lines for the menu's cases, the chosen mod's id from its path, the
// pack's title, and the drawn column's widgets.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/snapshots/mod_menu_snapshot.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots {
namespace {

namespace kit = platform::ui::testing;
using Kind = ModMenuSnapshot::Line::Kind;
using Line = ModMenuSnapshot::Line;

engine::ModCatalog::Entry entry(std::string id, std::string title, std::optional<int64_t> sizeMB = std::nullopt) {
  return {std::move(id), std::move(title), engine::ModBase{}, engine::ModCatalog::Entry::Local{}, sizeMB};
}

TEST(ModMenuSnapshot, LinesOfTheMenusCases) {
  // Nothing loaded yet: the title, "None" checked, the no-mods line.
  EXPECT_EQ(ModMenuSnapshot::linesFor({}),
            (std::vector<Line>{{Kind::title, "Mods on "}, {Kind::row, "None", true}, {Kind::row, "No mods for  yet", false, true}}));

  ModMenuContent full{.title = "Qwen 1.7B", .chosen = "older/legal", .listing = {}};
  full.listing.mods = {entry("medical", "Medical")};
  full.listing.downloads = {entry("registry:a", "Finance", 120), entry("registry:b", "Chess")};
  full.listing.older = {entry("older/legal", "Legal")};
  full.listing.otherPacks = {entry("x", "X")};
  EXPECT_EQ(ModMenuSnapshot::linesFor(full), (std::vector<Line>{{Kind::title, "Mods on Qwen 1.7B"},
                                                                {Kind::row, "None"},
                                                                {Kind::row, "Medical"},
                                                                {Kind::header, "Download"},
                                                                {Kind::row, "Finance · 120 MB"},
                                                                {Kind::row, "Chess"},
                                                                {Kind::header, "Older"},
                                                                {Kind::row, "Legal", true},
                                                                {Kind::divider},
                                                                {Kind::row, "1 mods are for other packs", false, true}}));

  // Only other packs' mods: both dimmed lines.
  ModMenuContent others{.title = "this pack", .chosen = "medical", .listing = {}};
  others.listing.otherPacks = {entry("x", "X"), entry("y", "Y")};
  EXPECT_EQ(ModMenuSnapshot::linesFor(others), (std::vector<Line>{{Kind::title, "Mods on this pack"},
                                                                  {Kind::row, "None"},
                                                                  {Kind::row, "No mods for this pack yet", false, true},
                                                                  {Kind::divider},
                                                                  {Kind::row, "2 mods are for other packs", false, true}}));
}

TEST(ModMenuSnapshot, ChosenModAndPackTitle) {
  const std::vector<std::pair<std::optional<std::filesystem::path>, std::string>> chosen{
      {std::nullopt, ""},
      {std::filesystem::path("/mods/medical"), "medical"},
      {std::filesystem::path("/mods/medical/"), "medical"},
      {std::filesystem::path("/mods/medical/adapters.safetensors"), "medical"},
      {std::filesystem::path("/mods/older/legal"), "older/legal"},
      {std::filesystem::path("/mods/older/legal/adapters.safetensors"), "older/legal"},
  };
  for (const auto& [path, id] : chosen) EXPECT_EQ(chosenModID(path), id) << (path ? path->string() : "none");

  std::vector<engine::MLXPackStore::Pack> packs(2);
  packs[0].id = "qwen-a";
  packs[0].name = "qwen a";
  packs[0].displayName = "Qwen A";
  packs[1].id = "qwen-b";
  packs[1].name = "qwen b";
  EXPECT_EQ(modPackTitle(packs, "qwen-a"), "Qwen A");
  EXPECT_EQ(modPackTitle(packs, "qwen-b"), "qwen b");
  EXPECT_EQ(modPackTitle(packs, "unknown-pack"), "unknown-pack");
}

TEST(ModMenuSnapshot, DrawsOneWidgetPerLineWithTheCheckKeepingItsPlace) {
  kit::app();
  ModMenuContent content{.title = "Qwen", .chosen = "medical", .listing = {}};
  content.listing.mods = {entry("medical", "Medical"), entry("sports", "Sports")};
  ModMenuSnapshot view(content);
  view.resize(520, 720);
  const auto rows = view.findChildren<QWidget*>("modMenuRow");
  ASSERT_EQ(rows.size(), 3);  // None, Medical, Sports
  std::vector<int> checkAlpha;
  for (auto* row : rows) {
    auto* check = row->findChild<QLabel*>("check");
    ASSERT_NE(check, nullptr);
    checkAlpha.push_back(check->palette().color(QPalette::WindowText).alpha());
  }
  EXPECT_EQ(checkAlpha[0], 0);
  EXPECT_GT(checkAlpha[1], 200);
  EXPECT_EQ(checkAlpha[2], 0);
  const QImage image = view.grab().toImage();
  EXPECT_EQ(image.width(), 520 * image.devicePixelRatio());
  EXPECT_TRUE(std::filesystem::exists(kit::snapshot(view, "snapshots", "mod_menu")));
}

}  // namespace
}  // namespace tamsel::app::snapshots
