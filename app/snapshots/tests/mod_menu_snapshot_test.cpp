// The mods menu column: its lines for the menu's cases, the chosen mod's id from its path, the
// pack's title, and the drawn column's widgets.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/settings/views/rows/tests/adapter_files.h"
#include "app/snapshots/mod_menu_snapshot.h"
#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"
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

TEST(ModMenuSnapshot, PackTitle) {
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

engine::MLXPackStore::Pack pack(std::string id, std::optional<std::string> title, std::string runtime) {
  engine::MLXPackStore::Pack made;
  made.id = std::move(id);
  made.name = made.id + " name";
  made.displayName = std::move(title);
  made.manifestURL = "https://models.tamsel.invalid/" + made.id + ".json";
  made.runtime = std::move(runtime);
  if (made.runtime == "mlx-adapter") {
    made.base = "mlx-q4";
    made.baseWeightsSHA256 = settings_rows::mod_testing::kDigest;
    made.sizeMB = 120;
  }
  return made;
}

TEST(ModMenuSnapshot, LoadsThePreviewPacksMenuFromTheRowsSources) {
  platform::testing::TempFolder folder("mod-menu-load");
  const auto root = folder.path() / "mods";
  settings_rows::mod_testing::writeAdapter(root / "crisp", "mlx-q4");
  settings_rows::mod_testing::writeAdapter(root / "calm", "mlx-q8", std::string(64, 'e'));
  settings_rows::mod_testing::writeAdapter(root / "older" / "plain", "mlx-q4");
  std::vector<std::string> digestsAsked;
  settings_rows::ModRow::Services services{
      .main = platform::async::Executor::pool(),
      .modsRoot = root,
      .registryPacks = []() -> platform::async::Async<std::vector<engine::MLXPackStore::Pack>> {
        co_return std::vector{pack("mlx-q4", "Vesk small", "mlx"), pack("finance", "Finance", "mlx-adapter")};
      },
      .loadedIdentity = [] { return std::optional<engine::PackIdentity>{}; },
      .loadedPackName = [] { return std::optional<std::string>{}; },
      .weightsSHA256 = [&](std::string id) -> platform::async::Async<std::optional<std::string>> {
        digestsAsked.push_back(id);
        co_return std::optional<std::string>(settings_rows::mod_testing::kDigest);
      },
      .chosen = [] { return std::string("older/plain"); },
  };
  auto load = [&](std::optional<std::string> preview) {
    return platform::async::Task<ModMenuContent>::spawn(platform::async::Executor::pool(), loadModMenu(services, preview)).wait();
  };
  const auto preview = load("mlx-q4");
  EXPECT_EQ(digestsAsked, (std::vector<std::string>{"mlx-q4"}));
  EXPECT_EQ(preview.title, "Vesk small");
  EXPECT_EQ(preview.chosen, "older/plain");
  auto texts = [](const std::vector<engine::ModCatalog::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.id);
    return out;
  };
  EXPECT_EQ(texts(preview.listing.mods), (std::vector<std::string>{"crisp"}));
  EXPECT_EQ(texts(preview.listing.older), (std::vector<std::string>{"older/plain"}));
  EXPECT_EQ(texts(preview.listing.otherPacks), (std::vector<std::string>{"calm"}));
  ASSERT_EQ(preview.listing.downloads.size(), 1u);
  EXPECT_EQ(ModMenuSnapshot::linesFor(preview)[4], (Line{Kind::row, "Finance · 120 MB"}));

  // Nothing loaded and no preview: "this pack" and no listing; an unknown preview pack is its own title.
  const auto nothing = load(std::nullopt);
  EXPECT_EQ(nothing.title, "this pack");
  EXPECT_EQ(nothing.listing, engine::ModCatalog::Listing{});
  EXPECT_EQ(load("mlx-unknown").title, "mlx-unknown");
}

TEST(ModMenuSnapshot, DrawsOneWidgetPerLineWithTheCheckKeepingItsPlace) {
  kit::app();
  ModMenuContent content{.title = "Qwen", .chosen = "medical", .listing = {}};
  content.listing.mods = {entry("medical", "Medical"), entry("sports", "Sports")};
  ModMenuSnapshot view(content);
  view.resize(520, 720);
  const auto rows = view.findChildren<QWidget*>("modMenuRow");
  ASSERT_EQ(rows.size(), 3);  // None, Medical, Sports
  std::vector<bool> checked;
  for (auto* row : rows) {
    auto* check = row->findChild<QLabel*>("check");
    ASSERT_NE(check, nullptr);
    checked.push_back(!check->isHidden());
  }
  EXPECT_EQ(checked, (std::vector<bool>{false, true, false}));
  const QImage image = view.grab().toImage();
  EXPECT_EQ(image.width(), 520 * image.devicePixelRatio());
  EXPECT_TRUE(std::filesystem::exists(kit::snapshot(view, "snapshots", "mod_menu")));
  // The hidden marks keep their place: every row's text starts at one x.
  std::vector<int> textLeft;
  for (auto* row : rows)
    for (auto* label : row->findChildren<QLabel*>())
      if (label->objectName() != "check") textLeft.push_back(label->geometry().left());
  ASSERT_EQ(textLeft.size(), 3u);
  EXPECT_EQ(textLeft[0], textLeft[1]);
  EXPECT_EQ(textLeft[2], textLeft[1]);
}

}  // namespace
}  // namespace tamsel::app::snapshots
