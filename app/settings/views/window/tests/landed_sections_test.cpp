// The settings window over the sections that have landed, built by their own builders over a test
// state: audio, languages, the vocabulary page, dictation and the model section. They show as cards
// of their rows, and a search reaches into each of them.
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "app/settings/views/window/settings_window_view.h"
#include "app/settings/views/rows/audio_items.h"
#include "app/settings/views/rows/developer_items.h"
#include "app/settings/views/rows/help_items.h"
#include "app/settings/views/rows/system_items.h"
#include "app/settings/views/rows/language_dictation_items.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/settings/views/rows/model_items.h"
#include "app/state/tests/state_test_support.h"
#include "app/vocabulary/tests/vocabulary_fixture.h"
#include "engine/adapter/engine_state.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/event_tap/key_names.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/layout_check.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_window {
namespace {

namespace kit = platform::ui::testing;

// The state's fixture as a member (its folder and clock are its own).
struct StateHolder : app::testing::StateFixture {
  void TestBody() override {}
  using StateFixture::driven;
  using StateFixture::makeState;
  using StateFixture::shared;
};

capture::InputDeviceInfo mic(const std::string& uid) {
  capture::InputDeviceInfo device;
  device.uid = uid;
  device.name = "Studio mic " + uid;
  device.transport = capture::AudioTransport::usb;
  return device;
}

class LandedSectionsTest : public vocabulary::testing::VocabularyPageTest {
 protected:
  LandedSectionsTest() {
    kit::app();
    giveSample();
    for (const char* word : {"Kettle", "plain"}) (void)document.add({word});
    state = holder.makeState();
    state->setAvailableInputDevices({mic("A"), mic("B")});
    state->setDevicePriorityList({"A", "B"});
    state->setActiveInputDeviceUID("A");
  }
  ~LandedSectionsTest() override { engine::adapter::QwenEngineState::clear(); }

  std::vector<SettingsWindowView::SectionBuilder> sections() {
    audio = std::make_shared<AudioSectionServices>(AudioSectionServices{
        .rows = {.appState = *state, .selection = selection, .main = holder.driven.queue, .clock = clock,
                 .textLog = [](std::string_view) {}, .channels = [](const std::string&) { return 1; }},
        .silent = {}, .showSilent = false, .setShowSilent = {}});
    const AddWordShortcutRow::Services addWord{.suite = holder.shared.get(), .names = keyNames, .keyCode = {}};
    const ModelSectionServices model{
        .options = {.appState = *state, .openSuite = [this] { return holder.shared; }, .packsRoot = folder.path() / "packs",
                    .canary = false, .log = [](std::string_view) {}},
        .packRow = {.main = queue.executor(),
                    .summary = summary,
                    .registry = []() -> platform::async::Async<std::optional<engine::MLXPackStore::Available>> {
                      co_return std::nullopt;
                    },
                    .loadedRegistryPack = [] { return std::optional<std::string>(); },
                    .loadedPackDetails = [] { return std::optional<std::string>(); },
                    .choice = nullptr},
        .modRow = std::nullopt};
    AppState& appState = *state;
    return {
        {SettingsSectionID::audio, [audio = audio](SettingsWindowModel&) { return SettingsItems::audio(*audio); }},
        {SettingsSectionID::languages, [&appState](SettingsWindowModel&) { return SettingsItems::languages(appState); }},
        {SettingsSectionID::dictation,
         [&appState, addWord](SettingsWindowModel&) { return SettingsItems::dictation(appState, addWord); }},
        {SettingsSectionID::model, [model](SettingsWindowModel&) { return SettingsItems::modelItems(model); }},
    };
  }
  // The window over `built`, drawn as the snapshot tools draw it.
  SettingsWindowView::Environment window(std::vector<SettingsWindowView::SectionBuilder> built, bool canary) {
    return {.sections = std::move(built),
            .vocabulary = environment(),
            .player = player,
            .navigator = navigator,
            .pages = pages,
            .clock = clock,
            .main = queue.executor(),
            .background = queue.executor(),
            .deviceReport = {},
            .sheetPages = {},
            .supportAddress = "support@tamsel.org",
            .textLog = {},
            .canary = canary,
            .snapshot = true};
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      kit::settle();
      queue.runPending();
      holder.driven.queue.runPending();
    }
  }

  // The sections' controls as Tab reaches them: section by section, each row's from its leading to
  // its trailing edge.
  const std::vector<QString> readingOrder{"searchField", "hearYourself", "languageSearch", "useToggle", "reuseToggle",
                                          "addField", "recordSampleButton", "groupHelpButton", "editButton", "editButton",
                                          "removeAllButton", "keycapOn", "keycap", "keycap", "keycapOn", "keycap",
                                          "changeShortcut", "turnOffShortcut", "loadPack", "pauseRowsToggle"};

  StateHolder holder;
  std::shared_ptr<AppState> state;
  MicrophoneSelection selection;
  platform::event_tap::USKeyNames keyNames;
  settings_rows::SettingsModelSummary summary{{.main = queue.executor(), .read = [] { return ModelSummary{}; }}};
  std::shared_ptr<AudioSectionServices> audio;
  platform::NullAudioOutput output;
  std::shared_ptr<vocabulary::ClipPlayer> player =
      vocabulary::ClipPlayer::make({.output = output, .clock = clock, .main = queue.executor()});
  SettingsNavigator navigator;
  RecordingPagesOpener pages;
};

TEST_F(LandedSectionsTest, EverySectionShowsItsRowsAndIsSearched) {
  SettingsWindowView view(window(sections(), false));
  view.resize(1100, 2400);
  view.show();
  settle();
  std::vector<std::string> shown;
  for (const auto& group : view.layout().groups) shown.emplace_back(rawValue(group.section));
  EXPECT_EQ(shown, (std::vector<std::string>{"audio", "languages", "vocabulary", "dictation", "model"}));
  for (const auto& group : view.layout().groups)
    for (const SettingsItem& item : group.items) EXPECT_NE(view.widgetFor(item.id), nullptr) << item.id;
  kit::snapshot(view, "settings_window", "landed_sections");
  kit::expectKeyboardWalk(view, readingOrder);

  // "voice clone" finds the vocabulary's voice sample only, and selects it.
  QTest::keyClicks(&view.searchField(), "voice clone");
  settle();
  shown.clear();
  for (const auto& group : view.layout().groups) shown.emplace_back(rawValue(group.section));
  EXPECT_EQ(shown, std::vector<std::string>{"vocabulary"});
  ASSERT_EQ(view.layout().groups.front().items.size(), 1u);
  EXPECT_EQ(view.layout().groups.front().items.front().id, "vocabulary.sample");
  EXPECT_EQ(view.selected(), "vocabulary.sample");
  kit::snapshot(view, "settings_window", "voice_clone_search");
}

// Return in the vocabulary's add field stores the word, and the list it rebuilds stays where the
// reader was (it went back to its top, Audio), the focus in the new add field.
TEST_F(LandedSectionsTest, AddingAWordWithReturnKeepsThePlaceAndTheFocus) {
  SettingsWindowView view(window(sections(), false));
  view.resize(1100, 560);
  view.show();
  view.activateWindow();
  settle();
  auto* field = kit::find<QLineEdit>(view, "addField");
  ASSERT_NE(field, nullptr);
  view.scrollArea().ensureWidgetVisible(field, 0, 40);
  settle();
  const int place = view.scrollArea().verticalScrollBar()->value();
  ASSERT_GT(place, 0) << "the window must scroll to the field for this test";
  field->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(field, "Landfall");
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  const auto words = document.allSpellings();
  EXPECT_NE(std::ranges::find(words, "Landfall"), words.end());
  EXPECT_NE(view.widgetFor("vocabulary.word.Landfall"), nullptr) << "the list was rebuilt with the word";
  EXPECT_EQ(view.scrollArea().verticalScrollBar()->value(), place);
  auto* now = kit::find<QLineEdit>(view, "addField");
  ASSERT_NE(now, nullptr);
  EXPECT_TRUE(now->hasFocus());
  EXPECT_EQ(now->text(), "");
}

// The start-up, privacy, storage, hub, updates, help and developer sections in the window, over
// their services' twins, in a canary build with the developer section shown.
class SystemSectionsTest : public LandedSectionsTest {
 protected:
  std::vector<SettingsWindowView::SectionBuilder> systemSections() {
    AppState& appState = *state;
    system = std::make_shared<SystemSectionServices>(SystemSectionServices{
        .appState = appState,
        .canary = true,
        .openURL = {},
        .website = "https://tamsel.org",
        .reveal = {},
        .launch = launch,
        .appearance = {.appearance = appearance, .standard = *holder.shared, .center = center,
                       .onMain = platform::session::deliverOn(holder.driven.queue)},
        .recordingsRow = {},
        .memory = {.main = queue.executor(), .clock = clock, .sample = [] { return settings_pages::MemoryUsage{}; }},
        .disk = {.state = disk, .main = queue.executor(), .clock = clock, .packsRoot = folder.path() / "packs",
                 .packInUse = {}, .registryPacks = {}, .recordings = folder.path() / "dictations", .clearRecordings = {},
                 .reveal = {}, .openFolder = {}, .log = {}},
        .packsRoot = folder.path() / "packs",
        .home = folder.path(),
        .linkView = {},
        .updater = updater,
        .version = "1.4",
        .build = "212"});
    help = std::make_shared<HelpSectionServices>(HelpSectionServices{
        .appState = appState,
        .status = {.main = queue.executor(), .openSettings = {}},
        .reconnect = {.main = queue.executor(), .ensureIMERegistered = {}, .log = {}},
        .exportDiagnostics = {}, .openReportWindow = {}, .restart = {}, .openURL = {}, .reveal = {},
        .website = "https://tamsel.org", .supportAddress = "support@tamsel.org", .logPath = std::nullopt, .log = {}});
    developer = std::make_shared<DeveloperSectionServices>(DeveloperSectionServices{
        .appState = appState, .choice = nullptr, .home = folder.path().string(),
        .engine = {.read = [] { return settings_pages::EngineConfiguration{}; }, .suite = holder.shared.get(), .log = {}},
        .recognition = {.suite = holder.shared.get(), .canary = true, .synced = nullptr, .log = {}},
        .showDebugPanel = {}, .closeDebugPanel = {}});
    return {
        {SettingsSectionID::startup, [s = system](SettingsWindowModel&) { return SettingsItems::startup(*s); }},
        {SettingsSectionID::privacy, [s = system](SettingsWindowModel&) { return SettingsItems::privacy(*s); }},
        {SettingsSectionID::storage, [s = system](SettingsWindowModel&) { return SettingsItems::storage(*s); }},
        {SettingsSectionID::hub, [s = system](SettingsWindowModel&) { return SettingsItems::hub(*s); }},
        {SettingsSectionID::updates, [s = system](SettingsWindowModel&) { return SettingsItems::updates(*s); }},
        {SettingsSectionID::help, [h = help](SettingsWindowModel& model) { return SettingsItems::help(*h, model); }},
        {SettingsSectionID::developer,
         [d = developer](SettingsWindowModel& model) { return SettingsItems::developerSection(*d, model); }},
    };
  }

  platform::session::RecordingLoginItem item;
  settings_rows::LaunchAtLogin launch{{.main = queue.executor(), .item = item, .log = {}}};
  platform::session::NotificationCenter center;
  views::Appearance appearance{{.standard = *holder.shared, .center = center, .setPolicy = [](bool) {}}};
  settings_rows::SettingsDiskState disk{{.main = queue.executor(), .measure = [] { return settings_pages::DiskUsage{}; }}};
  platform::session::RecordingSoftwareUpdater updater;
  std::shared_ptr<SystemSectionServices> system;
  std::shared_ptr<HelpSectionServices> help;
  std::shared_ptr<DeveloperSectionServices> developer;
};

TEST_F(SystemSectionsTest, EverySectionBuildsRendersAndIsSearched) {
  SettingsWindowView view(window(systemSections(), true));
  view.model().setShowDeveloper(true);
  view.resize(1100, 4000);
  view.show();
  settle();
  std::vector<std::string> shown;
  for (const auto& group : view.layout().groups) shown.emplace_back(rawValue(group.section));
  EXPECT_EQ(shown, (std::vector<std::string>{"vocabulary", "startup", "privacy", "storage", "hub", "updates", "help", "developer"}));
  for (const auto& group : view.layout().groups)
    for (const SettingsItem& item : group.items) EXPECT_NE(view.widgetFor(item.id), nullptr) << item.id;
  kit::snapshot(view, "settings_window", "system_sections");

  for (const auto& [search, id] : std::vector<std::pair<std::string, std::string>>{
           {"nothing appears", "help.not-typing"}, {"cloud", "privacy.voice"}, {"sample rate", "help.audio-devices"},
           {"credits", "help.acknowledgements"}}) {
    view.setQuery(search);
    settle();
    bool found = false;
    for (const auto& group : view.layout().groups)
      for (const auto* list : {&group.items, &group.answers})
        for (const SettingsItem& item : *list) found = found || item.id == id;
    EXPECT_TRUE(found) << search;
  }
  view.setQuery("");
  settle();
}

// At the narrowest the window allows, in the run's palette, every section's texts show whole: a row's
// words wrap or keep their room, never cut short.
TEST_F(SystemSectionsTest, AtTheNarrowestWindowEveryTextShowsWhole) {
  for (const bool systemOnes : {false, true}) {
    SCOPED_TRACE(systemOnes ? "system sections" : "landed sections");
    SettingsWindowView view(window(systemOnes ? systemSections() : sections(), systemOnes));
    view.model().setShowDeveloper(systemOnes);
    view.resize(view.minimumSize());
    view.show();
    settle();
    EXPECT_EQ(view.size(), view.minimumSize());
    kit::expectSoundLayout(view);
  }
}

TEST_F(SystemSectionsTest, CtrlAltShiftDShowsTheDeveloperSectionTheSearchThenFindsAndItsPagesAreTitled) {
  SettingsWindowView view(window(systemSections(), false));
  view.resize(1100, 900);
  view.show();
  settle();
  const auto found = [&](const std::string& id) {
    for (const auto& group : view.layout().groups)
      for (const SettingsItem& item : group.items)
        if (item.id == id) return true;
    return false;
  };
  view.setQuery("corrections");
  settle();
  EXPECT_FALSE(found("developer.corrections")) << "hidden outside canary builds";
  view.setQuery("");
  settle();
  // The shortcut, pressed as a user presses it in the window.
  kit::press(view, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  settle();
  ASSERT_TRUE(view.model().showDeveloper());
  // The section shown.
  view.setQuery("developer");
  settle();
  kit::snapshot(view, "settings_window", "developer_found");
  for (const char* search : {"corrections", "developer", "troubleshooting"}) {
    view.setQuery(search);
    settle();
    EXPECT_TRUE(found(std::string("developer.") + (std::string(search) == "developer" ? "corrections" : search))) << search;
  }
  view.setQuery("corrections");
  settle();
  QWidget* row = view.widgetFor("developer.corrections");
  ASSERT_NE(row, nullptr);
  kit::click(*kit::find(*row, "openPage"));
  settle();
  ASSERT_NE(view.sheet(), nullptr);
  EXPECT_EQ(view.sheet()->window()->windowTitle(), "Corrections") << "the window names its content";
  kit::snapshot(*view.sheet(), "settings_window", "corrections_sheet");
  kit::click(*kit::find(*view.sheet(), "closeSheet"));
  settle();
  EXPECT_FALSE(view.model().sheet());
  // Every sheet's window names its content.
  for (const auto& [sheet, title] : std::vector<std::pair<SettingsSheet, QString>>{
           {SettingsSheet::developer(DeveloperPage::troubleshooting), "Troubleshooting"},
           {SettingsSheet::acknowledgements(), "Acknowledgements"}}) {
    view.model().setSheet(sheet);
    settle();
    ASSERT_NE(view.sheet(), nullptr);
    EXPECT_EQ(view.sheet()->window()->windowTitle(), title);
    view.model().setSheet(std::nullopt);
    settle();
  }
  view.activateWindow();  // the sheets gone, the window is the active one again, as the desktop makes it
  settle();
  kit::press(view, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  settle();
  EXPECT_FALSE(view.model().showDeveloper()) << "pressed again, it hides it";
}

}  // namespace
}  // namespace tamsel::app::settings_window
