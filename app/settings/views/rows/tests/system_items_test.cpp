// The start-up, privacy, storage, hub and updates sections: their items per flavour, the start-up
// switches over their services' twins, and one snapshot per section.
#include "app/settings/views/rows/system_items.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/match_text.h"
#include "app/views/kit/setting_line.h"
#include "app/settings/views/rows/tests/section_page.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
using settings_rows::AppearanceRow;
using settings_rows::LaunchAtLogin;
using Strings = std::vector<std::string>;

using testing::ids;

std::string detailOf(QWidget& row) {
  for (auto* child : row.findChildren<QWidget*>())
    if (auto* line = dynamic_cast<views::SettingLine*>(child)) return line->detail() ? line->detail()->source() : "";
  return "<no line>";
}

class SystemItemsTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }

  SystemSectionServices services() {
    return {.appState = *state,
            .canary = canary,
            .openURL = [this](const std::string& url) { opened.push_back(url); },
            .website = "https://tamsel.org",
            .reveal = [this](const std::filesystem::path& path) { opened.push_back("reveal " + path.string()); },
            .launch = launch,
            .appearance = {.appearance = appearance, .standard = *standard, .center = notifications,
                           .onMain = platform::session::deliverOn(driven.queue)},
            .recordingsRow = {},
            .memory = {.main = driven.main.executor(), .clock = clock, .sample = [] { return settings_pages::MemoryUsage{.app = 300u << 20, .cache = 0, .inputMethod = std::nullopt}; }},
            .disk = {.state = disk,
                     .main = driven.main.executor(),
                     .clock = clock,
                     .packsRoot = folder.path() / "packs",
                     .packInUse = {},
                     .registryPacks = {},
                     .recordings = folder.path() / "dictations",
                     .clearRecordings = {},
                     .reveal = {},
                     .openFolder = {},
                     .log = {}},
            .packsRoot = folder.path() / "packs",
            .home = folder.path(),
            .linkView = {},
            .updater = updater,
            .version = "1.4",
            .build = "212"};
  }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  platform::session::RecordingLoginItem item;
  LaunchAtLogin launch{{.main = driven.main.executor(), .item = item, .log = [this](std::string_view line) { logged.emplace_back(line); }}};
  views::Appearance appearance{{.standard = *standard, .center = notifications, .setPolicy = [](bool) {}}};
  settings_rows::SettingsDiskState disk{{.main = driven.main.executor(), .measure = [] { return settings_pages::DiskUsage{}; }}};
  platform::session::RecordingSoftwareUpdater updater;
  Strings opened, logged;
};

TEST_F(SystemItemsTest, TheSectionsListTheirItemsPerFlavour) {
  EXPECT_EQ(ids(SettingsItems::startup(services())), (Strings{"startup.login", "startup.menubar"}));
  EXPECT_EQ(ids(SettingsItems::storage(services())), (Strings{"storage.memory", "storage.disk", "storage.folder"}));
  EXPECT_EQ(ids(SettingsItems::hub(services())), Strings{}) << "the paired devices are a canary build's only";
  EXPECT_EQ(ids(SettingsItems::updates(services())), (Strings{"updates.version", "updates.auto"}));
  auto privacy = SettingsItems::privacy(services());
  EXPECT_EQ(ids(privacy), (Strings{"privacy.voice", "privacy.network"}));
  EXPECT_TRUE(privacy[0].searchOnly);
  EXPECT_FALSE(privacy[0].body->contains("paired phone"));
  canary = true;
  privacy = SettingsItems::privacy(services());
  EXPECT_EQ(ids(SettingsItems::hub(services())), (Strings{"hub.devices"}));
  EXPECT_EQ(ids(privacy), (Strings{"privacy.voice", "privacy.network", "privacy.recordings"}));
  EXPECT_TRUE(privacy[0].body->contains("paired phone"));
  privacy[2].primary();
  EXPECT_TRUE(state->recordDictations());

  privacy[1].primary();
  EXPECT_EQ(opened, (Strings{"https://tamsel.org/privacy/"}));
  auto updates = SettingsItems::updates(services());
  EXPECT_EQ(updates[0].title, "Tamsel 1.4");
  EXPECT_EQ(updates[0].detail, "Build 212");
  updates[0].primary();
  updates[1].primary();
  EXPECT_EQ(updater.calls(), (Strings{"check", "automatic=true"}));
  auto missing = services();
  missing.version.reset();
  missing.build.reset();
  EXPECT_EQ(SettingsItems::updates(missing)[0].title, "Tamsel ?");
  EXPECT_EQ(SettingsItems::updates(missing)[0].detail, "Build ?");
  EXPECT_EQ(abbreviatedPath("/home/u/.local/share/Tamsel/packs", "/home/u"), "~/.local/share/Tamsel/packs");
}

TEST_F(SystemItemsTest, TheLoginSwitchShowsAClickAtOnceAndFollowsTheStatusAfterwards) {
  settings_rows::LaunchAtLoginRow row(launch);
  row.toggle().click();
  EXPECT_TRUE(row.toggle().isChecked()) << "at once";
  ASSERT_TRUE(driven.main.runUntil([&] { return item.registrations == 1; }));
  driven.settle();
  ASSERT_TRUE(driven.main.runUntil([&] { return launch.enabled() && row.toggle().isChecked(); }));

  item.failure = "Permission denied";
  row.toggle().click();  // off, refused
  EXPECT_FALSE(row.toggle().isChecked());
  ASSERT_TRUE(driven.main.runUntil([&] { return launch.enabled() && row.toggle().isChecked(); })) << "it moves back";
  EXPECT_EQ(logged, (Strings{"SMAppService error: Permission denied"}));

  item.failure.reset();
  item.current = platform::session::LoginItem::Status::notRegistered;  // removed outside the application
  launch.refresh();
  ASSERT_TRUE(driven.main.runUntil([&] { return !row.toggle().isChecked(); }));
}

TEST_F(SystemItemsTest, WithTheTraySwitchOffItsRowSaysHowToGetBack) {
  const auto appearanceServices = services().appearance;
  AppearanceRow tray(appearanceServices);
  EXPECT_TRUE(tray.toggle().isChecked()) << "never written: shown";
  EXPECT_EQ(detailOf(tray), "");
  tray.toggle().click();
  driven.settle();
  EXPECT_EQ(detailOf(tray), AppearanceRow::offDetail);
  EXPECT_FALSE(standard->boolForKey(views::Appearance::showInMenuBarKey));
  EXPECT_FALSE(views::Appearance::showInDock(*standard)) << "the tray row writes only its own switch";
  tray.toggle().click();
  driven.settle();
  EXPECT_EQ(detailOf(tray), "");
}

TEST_F(SystemItemsTest, TheAutomaticUpdateSwitchReadsTheUpdaterEachTimeItIsShown) {
  settings_rows::AutoUpdateRow row(updater);
  row.show();
  EXPECT_FALSE(row.toggle().isChecked());
  updater.setAutomaticallyChecksForUpdates(true);  // elsewhere
  row.hide();
  row.show();
  EXPECT_TRUE(row.toggle().isChecked());
  row.toggle().click();
  EXPECT_FALSE(updater.automaticallyChecksForUpdates());
}

TEST_F(SystemItemsTest, EachSectionRenders) {
  canary = true;
  auto hubbed = services();
  hubbed.linkView = [](QWidget* parent) -> QWidget* {
    auto* view = new QWidget(parent);
    view->setObjectName("pluggedLinkView");
    view->setMinimumHeight(40);
    return view;
  };
  struct Case {
    const char* name;
    std::vector<SettingsItem> items;
  };
  for (const Case& c : std::vector<Case>{{"startup", SettingsItems::startup(services())},
                                         {"privacy", SettingsItems::privacy(services())},
                                         {"storage", SettingsItems::storage(services())},
                                         {"hub", SettingsItems::hub(hubbed)},
                                         {"updates", SettingsItems::updates(services())}}) {
    auto page = testing::drawnSection(c.items);
    kit::snapshot(*page, "settings_sections", c.name);
    if (std::string(c.name) == "storage") {
      bool tilde = false;
      for (auto* child : page->findChildren<QWidget*>())
        if (auto* line = dynamic_cast<views::SettingLine*>(child); line && line->detail())
          tilde = tilde || line->detail()->source().starts_with("~/packs");
      EXPECT_TRUE(tilde) << "the packs folder under the home folder reads from ~";
    }
    if (std::string(c.name) == "hub") {
      EXPECT_TRUE(kit::find(*page, "pluggedLinkView"));
    }
    if (std::string(c.name) == "updates") {
      EXPECT_TRUE(kit::find<QPushButton>(*page, "checkForUpdates")->isEnabled());
    }
  }
  ASSERT_TRUE(driven.main.runUntil([&] { return disk.usage().has_value(); })) << "the disk row's measurement ends";
}

}  // namespace
}  // namespace tamsel::app
