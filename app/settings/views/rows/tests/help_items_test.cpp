// The help and developer sections: the setup status as one table over the state, the reconnect and
// export buttons over slow calls, the builders' items, and one snapshot per section.
#include "app/settings/views/rows/help_items.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/rows/developer_items.h"
#include "app/settings/views/rows/tests/section_page.h"
#include "app/state/tests/state_test_support.h"
#include "platform/async/async_stream.h"
#include "platform/input_sources/input_sources.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
using settings_rows::SetupStatusRow;
using Kind = SetupStatusRow::Kind;
using Strings = std::vector<std::string>;

using testing::ids;

class HelpItemsTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }

  SetupStatusRow::Services status() {
    return {.main = driven.main.executor(), .openSettings = [this](std::string_view url) { opened.emplace_back(url); }};
  }
  HelpSectionServices help() {
    return {.appState = *state,
            .status = status(),
            .reconnect = {.main = driven.main.executor(),
                          .ensureIMERegistered = [](bool) -> platform::async::Async<bridge::installation::TamselInputSetupResult> { co_return {}; },
                          .log = [this](std::string_view line) { logged.emplace_back(line); }},
            .exportDiagnostics = [this] { ++exports; },
            .openReportWindow = [this] { opened.emplace_back("report window"); },
            .restart = [this] { opened.emplace_back("restart"); },
            .openURL = [this](const std::string& url) { opened.push_back(url); },
            .reveal = [this](const std::filesystem::path& path) { opened.push_back("reveal " + path.string()); },
            .website = "https://tamsel.org",
            .supportAddress = "support@tamsel.org",
            .logPath = std::filesystem::path("/run/tamsel.log"),
            .log = [this](std::string_view line) { logged.emplace_back(line); }};
  }
  DeveloperSectionServices developer() {
    return {.appState = *state,
            .choice = nullptr,
            .home = "/home/u",
            .engine = {.read = [] { return settings_pages::EngineConfiguration{}; }, .suite = shared.get(), .log = {}},
            .recognition = {.suite = shared.get(), .canary = canary, .synced = nullptr, .log = {}},
            .showDebugPanel = [this] { opened.emplace_back("debug panel"); },
            .closeDebugPanel = [this] { opened.emplace_back("debug panel closed"); }};
  }
  SettingsWindowModel model{{.main = driven.main.executor(), .background = driven.main.executor(), .deviceReport = [] {
                               return std::string("devices");
                             }}};

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  Strings opened, logged;
  int exports = 0;
};

TEST_F(HelpItemsTest, TheSetupStatusFollowsTheStateAsOneTable) {
  struct Case {
    Kind kind;
    std::function<void(AppState&)> set;
    std::string icon;
    std::string detail;
    std::string button;
  };
  const auto readiness = [](RuntimeReadiness value) { return [value](AppState& s) { s.setServiceReadiness(value); }; };
  const auto ime = [](bool installed, bool enabled, bool ready) {
    return [=](AppState& s) {
      s.setServiceReadiness({.imeInstalled = installed});
      s.setInputMethodEnabled(enabled);
      s.setIMEReady(ready);
    };
  };
  const auto model = [](ModelStatus status) { return [status](AppState& s) { s.setModelStatus(status); }; };
  const std::string ok = "checkmark.circle.fill", failed = "exclamationmark.circle.fill", pending = "circle.dotted";
  const std::vector<Case> cases = {
      {Kind::model, model(ModelStatus::downloading(0, 0, "vesk")), pending, "Downloading\u2026", ""},
      {Kind::model, model(ModelStatus::downloading(1000, 3000, "vesk")), pending, "Downloading \u00B7 33%", ""},
      {Kind::model, model(ModelStatus::waitingForNetwork(0, 0, "vesk")), pending, "Waiting for the network", ""},
      {Kind::model, model(ModelStatus::waitingForNetwork(2999, 3000, "vesk")), pending, "Waiting for the network \u00B7 99%", ""},
      {Kind::model, model(ModelStatus::error("weights missing")), failed, "weights missing", "Try again"},
      {Kind::model, model(ModelStatus::notLoaded()), pending, "Not loaded", "Load"},
      {Kind::model, model(ModelStatus::warmingUp()), pending, "Loading\u2026", ""},
      {Kind::model, model(ModelStatus::loaded()), ok, "Ready", ""},
      {Kind::microphone, readiness({.microphoneAuthorization = MicrophoneAuthorization::unknown}), pending, "Checking\u2026", ""},
      {Kind::microphone, readiness({.microphoneAuthorization = MicrophoneAuthorization::notDetermined}), pending,
       "Tamsel needs to hear you.", "Allow\u2026"},
      {Kind::microphone, readiness({.microphoneAuthorization = MicrophoneAuthorization::restricted}), failed,
       "Turned off for Tamsel in the desktop's privacy settings.", "Privacy Settings\u2026"},
      {Kind::microphone, readiness({.microphoneAuthorization = MicrophoneAuthorization::denied}), failed,
       "Turned off for Tamsel in the desktop's privacy settings.", "Privacy Settings\u2026"},
      {Kind::microphone, readiness({.microphoneAuthorization = MicrophoneAuthorization::authorized}), ok, "Allowed", ""},
      {Kind::accessibility, readiness({.accessibilityTrust = AccessibilityTrust::unknown}), pending, "Checking\u2026", ""},
      {Kind::accessibility, readiness({.accessibilityTrust = AccessibilityTrust::notTrusted}), failed,
       "Tamsel needs to know when you're holding the dictation key. And where the cursor is, so it can show you an indicator.",
       "Allow\u2026"},
      {Kind::accessibility, readiness({.accessibilityTrust = AccessibilityTrust::trusted}), ok, "Allowed", ""},
      {Kind::inputMethod, ime(true, false, true), pending, "Not turned on yet: setup turns it on.", "Finish setup"},
      {Kind::inputMethod, ime(false, false, true), ok, "Connected", ""},
      {Kind::inputMethod, ime(false, true, false), failed, "Not installed. Run the Tamsel installer again.", ""},
      {Kind::inputMethod, ime(true, true, false), ok, "On", ""},
  };
  for (const Kind kind : {Kind::model, Kind::microphone, Kind::accessibility, Kind::inputMethod}) {
    SetupStatusRow row(*state, kind, status());
    for (const Case& c : cases) {
      if (c.kind != kind) continue;
      c.set(*state);
      driven.settle();
      kit::settle();  // the replaced widgets go
      SCOPED_TRACE(c.detail);
      EXPECT_EQ(row.icon(), c.icon);
      EXPECT_EQ(kit::find<QLabel>(row, "statusDetail")->text().toStdString(), c.detail) << "the row redrew by itself";
      auto* button = kit::find<QPushButton>(row, "statusAction");
      EXPECT_EQ(button ? button->text().toStdString() : "", c.button);
    }
  }
  EXPECT_EQ(SetupStatusRow(*state, Kind::inputMethod, status()).title(), "Tamsel Input");
}

// Setup's own words where it could not turn the input method on: "setup turns it on" would send the
// user round in a circle. A setup that only found it off, or was cancelled, leaves the invitation.
TEST_F(HelpItemsTest, TheInputMethodRowSaysWhySetupCouldNotTurnItOn) {
  using Result = bridge::installation::TamselInputSetupResult;
  state->setServiceReadiness({.imeInstalled = true});
  state->setInputMethodEnabled(false);
  const Result noDaemon{Result::RegisterFailed{platform::input_sources::noInputMethodService}};
  struct Case {
    std::optional<Result> last;
    std::string detail;
    std::string icon;
  };
  const Case cases[] = {
      {std::nullopt, "Not turned on yet: setup turns it on.", "circle.dotted"},
      {Result{Result::NotEnabled{}}, "Not turned on yet: setup turns it on.", "circle.dotted"},
      {Result::cancelled(), "Not turned on yet: setup turns it on.", "circle.dotted"},
      {noDaemon, noDaemon.userText(), "exclamationmark.circle.fill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    auto services = status();
    services.lastInputMethodSetup = [last = c.last] { return last; };
    SetupStatusRow row(*state, Kind::inputMethod, services);
    EXPECT_EQ(kit::find<QLabel>(row, "statusDetail")->text().toStdString(), c.detail);
    EXPECT_EQ(row.icon(), c.icon);
  }
  EXPECT_NE(noDaemon.userText().find("IBus daemon is not running"), std::string::npos);
}

TEST_F(HelpItemsTest, TheRemediesDoWhatTheySay) {
  state->setModelStatus(ModelStatus::notLoaded());
  SetupStatusRow model(*state, Kind::model, status());
  model.show();
  kit::click(*kit::find<QPushButton>(model, "statusAction"));
  ASSERT_TRUE(driven.main.runUntil([&] {
    return std::ranges::find(backend->commands, "reloadActivePack") != backend->commands.end();
  }));

  state->setServiceReadiness({.microphoneAuthorization = MicrophoneAuthorization::denied, .imeInstalled = true});
  state->setInputMethodEnabled(false);
  SetupStatusRow microphone(*state, Kind::microphone, status());
  microphone.show();
  kit::click(*kit::find<QPushButton>(microphone, "statusAction"));
  EXPECT_EQ(opened, (Strings{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}));
  SetupStatusRow input(*state, Kind::inputMethod, status());
  input.show();
  kit::click(*kit::find<QPushButton>(input, "statusAction"));
  EXPECT_EQ(onboarding.presented, (std::vector<OnboardingStep>{OnboardingStep::permissions}));
}

TEST_F(HelpItemsTest, ReconnectingIsDisabledForTheWholeSlowCallAndLogsItsConsentFirst) {
  auto made = platform::async::AsyncStream<bridge::installation::TamselInputSetupResult>::make();
  auto& answers = made.stream;
  auto& answer = made.continuation;
  int calls = 0;
  bool askedForce = true;
  settings_rows::ReconnectButton button({.main = driven.main.executor(),
                                          .ensureIMERegistered =
                                              [&](bool allowForce) -> platform::async::Async<bridge::installation::TamselInputSetupResult> {
                                                ++calls;
                                                askedForce = allowForce;
                                                logged.emplace_back("(registration asked)");
                                                auto next = co_await answers.next();
                                                co_return next.value_or(bridge::installation::TamselInputSetupResult{});
                                              },
                                          .log = [this](std::string_view line) { logged.emplace_back(line); }});
  button.show();
  EXPECT_EQ(button.button().text(), "Reconnect");
  kit::click(button.button());
  ASSERT_TRUE(driven.main.runUntil([&] { return calls == 1; }));
  EXPECT_EQ(button.button().text(), "Reconnecting\u2026");
  EXPECT_FALSE(button.button().isEnabled());
  EXPECT_FALSE(askedForce);
  EXPECT_EQ(logged, (Strings{"IME CONSENT: explicit input-method enable button", "(registration asked)"}))
      << "the outcome's line is the registration's own";
  answer.yield(bridge::installation::TamselInputSetupResult{});
  ASSERT_TRUE(driven.main.runUntil([&] { return !button.reconnecting(); }));
  EXPECT_EQ(button.button().text(), "Reconnect");
  EXPECT_TRUE(button.button().isEnabled());

  // Leaving the screen while reconnecting ends the attempt; the next showing offers Reconnect again.
  kit::click(button.button());
  ASSERT_TRUE(driven.main.runUntil([&] { return calls == 2; }));
  button.hide();
  EXPECT_FALSE(button.reconnecting());
  EXPECT_EQ(button.button().text(), "Reconnect");
  answer.finish();
  driven.settle();
}

TEST_F(HelpItemsTest, TheExportButtonIsDisabledUntilTheExportReturns) {
  bool sawDisabled = false;
  std::unique_ptr<settings_rows::ExportDiagnosticsRow> row;
  row = std::make_unique<settings_rows::ExportDiagnosticsRow>([&] {
    sawDisabled = !row->button().isEnabled() && row->button().text() == "Exporting\u2026";
    ++exports;
  });
  EXPECT_EQ(row->button().text(), "Export\u2026");
  row->show();
  kit::click(row->button());  // the export runs from the click's own turn of the event loop
  kit::settle();
  EXPECT_EQ(exports, 1);
  EXPECT_TRUE(sawDisabled);
  EXPECT_FALSE(row->exporting());
  EXPECT_TRUE(row->button().isEnabled());
}

TEST_F(HelpItemsTest, TheHelpSectionsItemsAndActions) {
  auto items = SettingsItems::help(help(), model);
  EXPECT_EQ(ids(items), (Strings{"help.status.model", "help.status.microphone", "help.status.accessibility", "help.status.input",
                                 "help.not-typing", "help.setup", "help.report", "help.online", "help.audio-devices",
                                 "help.restart", "help.diagnostics", "help.log", "help.support", "help.acknowledgements"}));
  EXPECT_EQ(std::ranges::count_if(items, [](const SettingsItem& item) { return !item.searchOnly; }), 13);
  EXPECT_TRUE(items[4].searchOnly);
  EXPECT_EQ(items[7].detail, "Getting started, troubleshooting and known issues at tamsel.org.");
  EXPECT_EQ(items[12].detail, "support@tamsel.org");

  items[6].primary();
  auto page = testing::drawnSection(items);
  kit::click(*kit::find<QPushButton>(*page, "openReport"));
  EXPECT_EQ(logged, (Strings{"REPORT: opening the report window", "REPORT: opening the report window"}));
  items[5].primary();
  EXPECT_EQ(onboarding.presented, (std::vector<OnboardingStep>{OnboardingStep::welcome}));
  items[13].primary();
  EXPECT_EQ(model.sheet(), SettingsSheet::acknowledgements());
  kit::click(*kit::find<QPushButton>(*page, "openAudioDevices"));
  EXPECT_EQ(model.sheet()->kind, SettingsSheet::Kind::audioDevices);
  for (const char* name : {"openHelp", "restart", "revealLog", "homePage"}) kit::click(*kit::find<QPushButton>(*page, name));
  EXPECT_EQ(opened, (Strings{"report window", "report window", "https://tamsel.org/docs/troubleshooting/", "restart",
                             "reveal /run/tamsel.log", "https://tamsel.org/"}));
  EXPECT_TRUE(kit::find<settings_rows::ReconnectButton>(*page, "reconnect"));
  kit::snapshot(*page, "settings_sections", "help");
  driven.settle();
}

TEST_F(HelpItemsTest, TheDeveloperSectionsItemsPagesAndOverlay) {
  auto items = SettingsItems::developer(developer(), model);
  EXPECT_EQ(ids(items), (Strings{"developer.local-pack", "developer.engine", "developer.corrections", "developer.transcription",
                                 "developer.advanced", "developer.troubleshooting", "developer.multilang", "developer.overlay",
                                 "developer.commit-only", "developer.field-ring"}));
  EXPECT_EQ(items[4].title, "Advanced");
  items[4].primary();
  EXPECT_EQ(model.sheet(), SettingsSheet::developer(DeveloperPage::advanced));
  model.setSheet(std::nullopt);
  auto page = testing::drawnSection(items);
  const auto buttons = page->findChildren<QPushButton*>("openPage");
  ASSERT_EQ(buttons.size(), 4);
  kit::click(*buttons[2]);
  EXPECT_EQ(model.sheet(), SettingsSheet::developer(DeveloperPage::advanced)) << "the row opens what the search result opens";

  items[7].primary();
  EXPECT_TRUE(state->debugEnabled());
  auto* overlay = kit::find<QCheckBox>(*page, "debugOverlay");
  ASSERT_TRUE(overlay);
  overlay->click();  // it was drawn off
  kit::click(*overlay);
  EXPECT_FALSE(state->debugEnabled());
  EXPECT_EQ(opened, (Strings{"debug panel", "debug panel", "debug panel closed"}));
  kit::snapshot(*page, "settings_sections", "developer");
  const auto tenth = [](const std::vector<SettingsItem>& section) { return section.size() > 10 ? section[10].id : ""; };
  EXPECT_EQ(SettingsItems::developerSection(developer(), model).size(), 10u) << "no experiment outside canary builds";
  canary = true;
  EXPECT_EQ(tenth(SettingsItems::developerSection(developer(), model)), "developer.vocabulary-layout");
}

}  // namespace
}  // namespace tamsel::app
