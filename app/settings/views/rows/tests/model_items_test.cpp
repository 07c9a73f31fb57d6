#include "app/settings/views/rows/model_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QCheckBox>
#include <QVBoxLayout>

#include "app/settings/views/match_text.h"
#include "app/views/kit/setting_line.h"
#include "app/state/tests/state_test_support.h"
#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
namespace Settings = engine::adapter::QwenEngineSettings;
namespace EngineState = engine::adapter::QwenEngineState;
using settings_rows::LeftContextToggle;
using settings_rows::PauseRowsToggle;
using Strings = std::vector<std::string>;

class ModelItemsTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }
  void TearDown() override { EngineState::clear(); }

  ModelOptionServices options(bool withSuite = true) {
    return {.appState = *state,
            .openSuite = [this, withSuite] { return withSuite ? shared : nullptr; },
            .packsRoot = folder.path() / "packs",
            .canary = canary,
            .log = [this](std::string_view line) { lines.emplace_back(line); }};
  }
  ModelSectionServices section() {
    return {.options = options(),
            .packRow = {.main = driven.main.executor(),
                        .summary = summary,
                        .registry = []() -> platform::async::Async<std::optional<engine::MLXPackStore::Available>> {
                          co_return std::nullopt;
                        },
                        .loadedRegistryPack = [] { return std::optional<std::string>(); },
                        .loadedPackDetails = [] { return std::optional<std::string>(); },
                        .choice = nullptr},
            .modRow = settings_rows::ModRow::Services{
                .main = driven.main.executor(),
                .modsRoot = folder.path() / "dictation-adapters",
                .registryPacks = []() -> platform::async::Async<std::vector<engine::MLXPackStore::Pack>> { co_return {}; },
                .loadedIdentity = [] { return EngineState::packIdentityState().get(); },
                .loadedPackName = [] { return std::optional<std::string>("Vesk"); },
                .weightsSHA256 = [](std::string) -> platform::async::Async<std::optional<std::string>> { co_return std::nullopt; },
                .chosen = [] { return std::string("crisp"); },
                .choose = [](auto, auto, auto) -> platform::async::Async<std::expected<void, std::string>> { co_return {}; },
                .log = [](std::string_view) {}}};
  }
  void loadPack() { EngineState::packIdentityState().set(engine::PackIdentity::make("vesk-en", std::string(64, 'a'))); }
  static std::string detailOf(QWidget& row) {
    for (auto* child : row.findChildren<QWidget*>())
      if (auto* line = dynamic_cast<views::SettingLine*>(child); line && !line->isHidden())
        return line->detail() ? line->detail()->source() : "";
    return "<none>";
  }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  settings_rows::SettingsModelSummary summary{{.main = driven.main.executor(), .read = [] { return ModelSummary{}; }}};
  Strings lines;
};

TEST_F(ModelItemsTest, TheItemsFollowTheSummaryAndCanaryBuildsAddSpeedUp) {
  auto ids = [](const std::vector<SettingsItem>& items) {
    Strings out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
  };
  summary.setSummary({.model = "Vesk", .mods = {}, .available = 0});
  auto items = SettingsItems::modelItems(section());
  EXPECT_EQ(ids(items), (Strings{"model.speech", "model.mods", "model.left-context", "model.pause-rows"}));
  EXPECT_EQ(items[0].detail, "Vesk");
  EXPECT_NE(std::ranges::find(items[0].keywords, "Vesk"), items[0].keywords.end());
  EXPECT_EQ(items[1].detail, "None");
  for (const auto& item : items) EXPECT_EQ(std::ranges::find(item.keywords, "2x"), item.keywords.end()) << item.id;

  summary.setSummary({.model = "Vesk", .mods = {"crisp", "calm"}, .available = 1});
  canary = true;
  items = SettingsItems::modelItems(section());
  EXPECT_EQ(items.size(), 5u);
  EXPECT_EQ(items[4].id, "model.speed-up-audio");
  EXPECT_EQ(items[1].detail, "crisp");
  for (const char* mod : {"crisp", "calm"}) EXPECT_NE(std::ranges::find(items[1].keywords, mod), items[1].keywords.end()) << mod;
}

TEST_F(ModelItemsTest, LeftContextCannotBeTurnedOnWithoutItsFileOrSupportButCanAlwaysBeTurnedOff) {
  LeftContextToggle missing(options());
  EXPECT_FALSE(missing.toggle().isEnabled());
  EXPECT_EQ(detailOf(missing), "Its file is not on this computer");

  const auto generator = Settings::leftContextGeneratorPath(shared.get(), folder.path() / "packs");
  std::filesystem::create_directories(generator.parent_path());
  { std::ofstream(generator) << "x"; }
  LeftContextToggle noPack(options());
  EXPECT_TRUE(noPack.toggle().isEnabled());
  EXPECT_EQ(detailOf(noPack), "Combines with the mod above");
  noPack.toggle().setChecked(true);
  EXPECT_EQ(lines, Strings{"MODS: Left context not changed: no pack is loaded"});

  loadPack();
  LeftContextToggle row(options());
  row.toggle().setChecked(true);
  ASSERT_TRUE(Settings::modSelection(shared.get()));
  EXPECT_TRUE(Settings::modSelection(shared.get())->leftContext);
  EXPECT_EQ(lines.size(), 1u);

  EngineState::leftContextSupportState().set("the pack has no context tower");
  state->setActivePackID("vesk-other");  // a switch elsewhere: the row reads again
  kit::settle();
  EXPECT_EQ(detailOf(row), "Not with this pack: the pack has no context tower");
  EXPECT_TRUE(row.toggle().isChecked());
  EXPECT_TRUE(row.toggle().isEnabled()) << "on: it can be turned off";
  row.toggle().setChecked(false);
  EXPECT_FALSE(Settings::modSelection(shared.get())->leftContext);
  EXPECT_FALSE(row.toggle().isEnabled());
}

TEST_F(ModelItemsTest, SkipPausesStoresOnlyTheFlagAndDefaultsOnInCanaryBuilds) {
  PauseRowsToggle plain(options());
  EXPECT_FALSE(plain.toggle().isChecked());
  EXPECT_EQ(detailOf(plain), "This pack was not trained for it");
  EXPECT_TRUE(plain.toggle().isEnabled());

  canary = true;
  EngineState::pauseFloorState().set(400);
  PauseRowsToggle row(options());
  EXPECT_TRUE(row.toggle().isChecked()) << "canary builds default on";
  EXPECT_EQ(detailOf(row), "Silences reach the model as one short marker, not in full");
  EXPECT_TRUE(lines.empty()) << "showing the stored value writes nothing";
  row.toggle().setChecked(false);
  EXPECT_EQ(shared->boolForKey(Settings::Keys::pauseRows), false);
  EXPECT_FALSE(Settings::pauseRowsEnabled(shared.get(), true));

  PauseRowsToggle unstored(options(false));
  unstored.toggle().setChecked(false);
  EXPECT_EQ(lines, (Strings{"PAUSE ROWS: off from Settings", "PAUSE ROWS: off from Settings"}));
  EXPECT_FALSE(Settings::pauseRowsEnabled(shared.get(), true)) << "unchanged: nothing to store in";
}

// The whole section as the window lays it out, over the pack row's states.
TEST_F(ModelItemsTest, TheSectionRendersInEachPackState) {
  using engine::adapter::PackActivity;
  summary.setSummary({.model = "Vesk", .mods = {"crisp"}, .available = 2});
  struct Case {
    const char* name;
    ModelStatus status;
    std::optional<PackActivity> activity;
    bool canary;
  } cases[] = {
      {"download", ModelStatus::downloading(379, 1000, "Vesk"), std::nullopt, false},
      {"loading", ModelStatus::loading(), std::nullopt, false},
      {"failed", ModelStatus::loaded(), PackActivity{"Vesk", PackActivity::Failed{"disk full"}, true}, false},
      {"loaded", ModelStatus::loaded(), std::nullopt, false},
      {"canary", ModelStatus::loaded(), std::nullopt, true},
  };
  for (const auto& c : cases) {
    canary = c.canary;
    state->setModelStatus(c.status);
    state->setPackActivity(c.activity);
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    const auto items = SettingsItems::modelItems(section());
    for (const auto& item : items) layout->addWidget(item.row(&page));
    page.resize(560, 80 * static_cast<int>(items.size()));
    page.show();
    driven.settle();
    kit::settle();
    EXPECT_EQ(static_cast<int>(items.size()), c.canary ? 5 : 4) << c.name;
    kit::snapshot(page, "model_section", c.name);
  }
}

// A settings file set aside (unreadable or malformed) says so at the section's top, in words naming the
// file, why and where it is kept, since the pack choice went with it.
TEST_F(ModelItemsTest, ASettingsFileSetAsideSaysSoFirst) {
  summary.setSummary({.model = "Vesk", .mods = {}, .available = 0});
  auto services = section();
  services.keptAside = {{"/home/ada/.config/tamsel/group.org.tamsel.json", "/home/ada/.config/tamsel/group.org.tamsel.json.bad",
                         "/home/ada/.config/tamsel/group.org.tamsel.json: a link, not a file"}};
  const auto items = SettingsItems::modelItems(services);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].id, "model.settingsAside.group.org.tamsel.json");
  EXPECT_EQ(items[0].detail,
            "/home/ada/.config/tamsel/group.org.tamsel.json could not be read: a link, not a file. It is kept as /home/ada/.config/tamsel/group.org.tamsel.json.bad, and its settings start "
            "afresh: choose the pack again if it was chosen.");
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  layout->addWidget(items[0].row(&page));
  page.resize(560, 120);
  page.show();
  kit::settle();
  EXPECT_EQ(detailOf(page), *items[0].detail);
  kit::snapshot(page, "model_section", "settings_set_aside");
}

}  // namespace
}  // namespace tamsel::app
