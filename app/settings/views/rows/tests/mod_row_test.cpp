#include "app/settings/views/rows/mod_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "app/settings/views/rows/tests/adapter_files.h"
#include "app/state/tests/state_test_support.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/async/sleep.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace kit = platform::ui::testing;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using mod_testing::kDigest;
using mod_testing::writeAdapter;

engine::MLXPackStore::Pack registryMod(std::string id, std::string title, std::optional<int64_t> sizeMB) {
  engine::MLXPackStore::Pack pack;
  pack.id = std::move(id);
  pack.name = pack.id;
  pack.displayName = std::move(title);
  pack.manifestURL = "https://models.tamsel.invalid/" + pack.id + ".json";
  pack.runtime = "mlx-adapter";
  pack.base = "mlx-q4";
  pack.baseWeightsSHA256 = kDigest;
  pack.sizeMB = sizeMB;
  return pack;
}

TEST(ModRowTitles, ThePackTitleAndTheRegistryTitles) {
  using engine::PackIdentity;
  const std::map<std::string, std::string> titles{{"mlx-q4", "Vesk small"}};
  EXPECT_EQ(ModRow::packTitle(std::nullopt, titles, "loaded"), "this pack");
  EXPECT_EQ(ModRow::packTitle(PackIdentity::make(std::nullopt, kDigest), titles, "My folder"), "My folder");
  EXPECT_EQ(ModRow::packTitle(PackIdentity::make(std::nullopt, kDigest), titles, std::nullopt), "this pack folder");
  EXPECT_EQ(ModRow::packTitle(PackIdentity::make("mlx-q4", kDigest), titles, std::nullopt), "Vesk small");
  EXPECT_EQ(ModRow::packTitle(PackIdentity::make("mlx-q8-enc8", kDigest), titles, std::nullopt), "Vesk");
  EXPECT_EQ(ModRow::packTitle(PackIdentity::make("mlx-x", kDigest), titles, std::nullopt), "mlx-x");

  const auto entries = engine::ModCatalog::registry({registryMod("a", "First", {}), registryMod("a", "Second", {})});
  EXPECT_EQ(ModRow::titles(entries), (std::map<std::string, std::string>{{"a", "First"}})) << "the first of an id wins";
}

class ModRowTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    root = folder.path() / "dictation-adapters";
    writeAdapter(root / "crisp", "mlx-q4", kDigest);
    writeAdapter(root / "calm", "mlx-q8", std::string(64, 'e'));
    writeAdapter(root / "older" / "plain", "mlx-q4", kDigest);
  }
  ModRow::Services services() {
    return {.main = driven.main.executor(),
            .modsRoot = root,
            .registryPacks = [this]() -> platform::async::Async<std::vector<engine::MLXPackStore::Pack>> {
              ++registryAsks;
              co_return packs;
            },
            .loadedIdentity = [this] { return identity; },
            .loadedPackName = [] { return std::optional<std::string>("Vesk small"); },
            .weightsSHA256 = [this](std::string id) -> platform::async::Async<std::optional<std::string>> {
              co_return id == "mlx-q4" ? previewDigest : std::nullopt;
            },
            .chosen = [this] { return chosenID; },
            .choose = [this](std::optional<ModRow::Entry> entry, std::optional<engine::PackIdentity>,
                             ModRow::Progress progress) -> platform::async::Async<std::expected<void, std::string>> {
              picked.push_back(entry ? entry->id : "none");
              const auto* registry = entry ? std::get_if<ModRow::Entry::Registry>(&entry->place) : nullptr;
              if (!registry) {
                chosenID = entry ? entry->id : "";
                co_return std::expected<void, std::string>{};
              }
              // The installer reports from its own threads, and not always a number.
              std::thread([&] { progress(0.427); }).join();
              co_await platform::async::sleep(std::chrono::seconds(1), clock);
              std::thread([&] { progress(std::nan("")); }).join();
              co_await platform::async::sleep(std::chrono::seconds(1), clock);
              if (installFailure) co_return std::unexpected(*installFailure);
              writeAdapter(root / registry->id, "mlx-q4", kDigest);
              chosenID = registry->id;
              co_return std::expected<void, std::string>{};
            },
            .log = [this](std::string_view line) { lines.emplace_back(line); }};
  }
  static Strings menuTexts(ModRow& row) {
    kit::settle();
    Strings texts;
    auto* button = kit::find<QPushButton>(row, "changeMod");
    for (auto* action : button->menu()->actions()) {
      const std::string text = action->text().toStdString();
      texts.push_back(!action->isSeparator() ? text : text.empty() ? "—" : "[" + text + "]");
    }
    return texts;
  }
  static void trigger(ModRow& row, const std::string& text) {
    kit::settle();
    for (auto* action : kit::find<QPushButton>(row, "changeMod")->menu()->actions())
      if (action->text().toStdString() == text) return action->trigger();
    ADD_FAILURE() << "no item " << text;
  }
  bool waitFor(const std::function<bool()>& done) { return driven.main.runUntil(done); }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  fs::path root;
  std::vector<engine::MLXPackStore::Pack> packs{registryMod("fresh", "Fresh", 120), registryMod("gone", "Gone", std::nullopt)};
  std::optional<engine::PackIdentity> identity = engine::PackIdentity::make("mlx-q4", kDigest);
  std::string chosenID;
  std::optional<std::string> installFailure;
  std::optional<std::string> previewDigest;
  Strings picked, lines;
  int registryAsks = 0;
};

// A settings body rebuilt at once drops a row that was just shown: its reload and its folder watch
// were spawned but had not begun, and must end without reading the row that is gone.
TEST_F(ModRowTest, ARowGoneBeforeItsTasksBeginTouchesNothing) {
  auto* row = new ModRow(*state, services());
  row->show();
  delete row;
  driven.settle();
  EXPECT_EQ(registryAsks, 0);

  ModRow kept(*state, services());
  kept.show();
  EXPECT_TRUE(waitFor([&] { return registryAsks == 1; })) << "a row that stays asks";
}

TEST_F(ModRowTest, NothingLoadedOffersOnlyNone) {
  identity = std::nullopt;
  ModRow row(*state, services());
  row.show();
  driven.settle();
  EXPECT_EQ(menuTexts(row), (Strings{"None", "No mods for this pack yet"}));
  EXPECT_EQ(row.detail(), "None");
  row.hide();
}

TEST_F(ModRowTest, ItListsChoosesDownloadsAndFollowsTheFolder) {
  chosenID = "older/plain";
  ModRow row(*state, services());
  row.resize(520, 60);
  row.show();
  ASSERT_TRUE(waitFor([&] { return !row.listing().mods.empty(); }));
  EXPECT_EQ(row.detail(), "plain") << "an older mod's id shows without its folder";
  EXPECT_EQ(menuTexts(row),
            (Strings{"None", "crisp", "[Download]", "Fresh · 120 MB", "Gone", "[Older]", "plain", "—", "1 mods are for other packs"}));

  trigger(row, "crisp");
  ASSERT_TRUE(waitFor([&] { return row.detail() == "crisp"; }));
  trigger(row, "None");
  ASSERT_TRUE(waitFor([&] { return row.detail() == "None"; }));

  trigger(row, "Fresh · 120 MB");
  EXPECT_EQ(row.detail(), "Downloading Fresh · 0%");
  ASSERT_TRUE(waitFor([&] { return row.detail() == "Downloading Fresh · 42%"; }));
  kit::settle();
  EXPECT_FALSE(kit::find<QPushButton>(row, "changeMod")->isEnabled()) << "no menu while a mod downloads";
  ASSERT_TRUE(kit::find<QProgressBar>(row, "modProgress"));
  EXPECT_EQ(kit::find<QProgressBar>(row, "modProgress")->value(), 427);
  kit::snapshot(row, "mod_row", "downloading");
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitFor([&] { return row.detail() == "Downloading Fresh · 0%"; })) << "a fraction that is not a number";
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitFor([&] { return !row.download(); }));
  EXPECT_EQ(row.detail(), "Fresh") << "the installed folder carries the registry title";
  EXPECT_EQ(menuTexts(row), (Strings{"None", "crisp", "Fresh", "[Download]", "Gone", "[Older]", "plain", "—", "1 mods are for other packs"}));

  installFailure = "checksum mismatch";
  trigger(row, "Gone");
  ASSERT_TRUE(waitFor([&] { return row.detail() == "Downloading Gone · 42%"; }));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitFor([&] { return row.detail() == "Downloading Gone · 0%"; }));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitFor([&] { return !row.download(); }));
  EXPECT_EQ(row.detail(), "Gone didn’t install: checksum mismatch");
  EXPECT_EQ(lines, Strings{"MODS: gone not installed: checksum mismatch"});
  kit::settle();
  EXPECT_TRUE(kit::find<QPushButton>(row, "changeMod")->isEnabled());
  kit::snapshot(row, "mod_row", "failed");

  // A new mod folder is picked up by the watch, without a reload of the registry.
  writeAdapter(root / "zeta", "mlx-q4", kDigest);
  ASSERT_TRUE(waitFor([&] { return row.listing().mods.size() == 3; }));
  EXPECT_EQ(picked, (Strings{"crisp", "none", "registry:fresh", "registry:gone"}));
  row.hide();
}

TEST_F(ModRowTest, ADownloadRunsToItsEndAfterTheRowHasGone) {
  {
    ModRow row(*state, services());
    row.show();
    ASSERT_TRUE(waitFor([&] { return !row.listing().downloads.empty(); }));
    trigger(row, "Fresh · 120 MB");
    ASSERT_TRUE(waitFor([&] { return row.detail() == "Downloading Fresh · 42%"; }));
  }
  clock.advance(std::chrono::seconds(1));
  driven.settle();
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitFor([&] { return chosenID == "fresh"; }));
  driven.settle();
  EXPECT_TRUE(fs::exists(root / "fresh" / "adapter.safetensors"));
}

TEST_F(ModRowTest, AnOlderFolderMadeWhileShownIsWatchedFromThenOn) {
  fs::remove_all(root / "older");
  ModRow row(*state, services());
  row.show();
  ASSERT_TRUE(waitFor([&] { return !row.listing().mods.empty(); }));
  EXPECT_TRUE(row.listing().older.empty());
  fs::create_directories(root / "older");
  driven.settle();
  writeAdapter(root / "older" / "late", "mlx-q4", kDigest);  // may land in the same change as the folder
  ASSERT_TRUE(waitFor([&] { return !row.listing().older.empty(); }));
  writeAdapter(root / "older" / "later", "mlx-q4", kDigest);  // inside "older" only: its own watch sees it
  ASSERT_TRUE(waitFor([&] { return row.listing().older.size() == 2; }));
  row.hide();
}

TEST_F(ModRowTest, APreviewPackIsListedWithTheRegistrysDigestOfIt) {
  using nlohmann::json;
  engine::MLXPackStore::testing::TestModelHost host{folder.path() / "host"};
  host.publishRegistry({{"packs",
                         {{{"id", "mlx-q4"}, {"name", "Vesk small"}, {"manifest_url", "https://example.invalid/q4"}, {"runtime", "mlx"}},
                          {{"id", "fresh"}, {"name", "fresh"}, {"display_name", "Fresh"}, {"manifest_url", "https://example.invalid/f"},
                           {"runtime", "mlx-adapter"}, {"base", "mlx-q4"}, {"base_weights_sha256", kDigest}}}}});
  auto reads = services();
  ModRow::readRegistry(reads, host.network());
  identity = std::nullopt;  // nothing loaded: the preview stands in
  struct Case {
    std::optional<std::string> digest;
    Strings menu;
  } cases[] = {
      {std::string(64, 'D'), {"None", "crisp", "[Download]", "Fresh", "[Older]", "plain", "—", "1 mods are for other packs"}},
      {std::nullopt, {"None", "No mods for Vesk small yet", "—", "4 mods are for other packs"}},
  };
  for (const auto& c : cases) {
    ModRow::previewPackID() = "mlx-q4";
    reads.weightsSHA256 = [&c](std::string) -> platform::async::Async<std::optional<std::string>> { co_return c.digest; };
    ModRow row(*state, reads);
    row.show();
    ASSERT_TRUE(waitFor([&] { return menuTexts(row) == c.menu; })) << c.menu[1];
    row.hide();
  }
  ModRow::previewPackID().reset();
}

}  // namespace
}  // namespace tamsel::app::settings_rows
