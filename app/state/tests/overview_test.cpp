// Dictation keys, input monitoring, the permission requests, the dictating flag, the usage
// statistics, and that nothing the state installs keeps it alive.
#include <fstream>

#include "platform/keychain/keychain_memory.h"

#include "app/state/tests/state_test_support.h"

namespace tamsel::app::testing {
namespace {

using common::DictationKey;
using Strings = std::vector<std::string>;

class OverviewTest : public StateFixture {
 protected:
  void SetUp() override {
    state = makeLoggingState();
    log.clear();  // the start-up's lines
  }
  std::shared_ptr<AppState> makeLoggingState(const UsageStatsFile* file = nullptr) {
    return AppState::make({.runtime = facade, .main = driven.main, .notifications = notifications, .clock = clock,
                           .standardDefaults = standard, .sharedDefaults = shared, .navigator = navigator,
                           .pages = pages, .lessons = lessons, .modelReadyNotification = modelReady,
                           .canary = false, .catalog = nullptr,
                           .textLog = [this](std::string_view line) { log.emplace_back(line); },
                           .usageStats = file});
  }
  std::vector<std::string> log;
  std::shared_ptr<AppState> state;
};

TEST_F(OverviewTest, KeysAreAddedOnceAndTheLastOneStays) {
  state->setDictationKeys({DictationKey::rightOption, DictationKey::function});
  state->addDictationKey(DictationKey::function);
  EXPECT_EQ(state->dictationKeys(), (std::vector{DictationKey::rightOption, DictationKey::function}));
  state->removeDictationKey(DictationKey::rightOption);
  state->removeDictationKey(DictationKey::function);
  EXPECT_EQ(state->dictationKeys(), std::vector{DictationKey::function});
  EXPECT_EQ(shared->stringForKey("hotkey.dictationKey"), "function");
  state->addDictationKey(DictationKey::rightCommand);
  EXPECT_EQ(shared->stringForKey("hotkey.dictationKey"), "function,rightCommand");
  EXPECT_EQ(state->handsFreeSwitch(), DictationKey::rightOption);  // moved off the new key
}

TEST_F(OverviewTest, MonitoringIsSentOnOnceAndOffOnceWhateverTheMetersDo) {
  struct Step {
    std::function<void(AppState&)> assign;
    Strings sent;  // the commands after this step
  };
  state->setHearYourself(true);
  driven.settle();
  backend->commands.clear();
  state->inputLevel().record(0.5f, 0.5f, -20.0f);
  const std::vector<Step> steps = {
      {[](AppState& s) { s.setOverviewMeterShown(true); }, {"setInputMonitoring on"}},
      {[](AppState& s) { s.setMenuBarPanelOpen(true); }, {}},
      {[](AppState& s) { s.setAudioSettingsOpen(true); }, {}},
      {[](AppState& s) { s.setAudioSettingsOpen(true); }, {}},
      {[](AppState& s) { s.setMenuBarPanelOpen(false); }, {}},
      {[](AppState& s) { s.setAudioSettingsOpen(false); }, {}},
      {[](AppState& s) { s.setOverviewMeterShown(false); }, {"setInputEcho off", "setInputMonitoring off"}},
      {[](AppState& s) { s.setVoiceRecordingOpen(false); }, {}},
      {[](AppState& s) { s.setVoiceRecordingOpen(true); }, {"setInputMonitoring on"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].assign(*state);
    driven.settle();
    EXPECT_EQ(backend->commands, steps[i].sent) << "step " << i;
    backend->commands.clear();
    if (i == 6) {
      EXPECT_FALSE(state->hearYourself());
      EXPECT_EQ(state->inputLevel().loudness(), -70.0f);
    }
  }
}

TEST_F(OverviewTest, FailedCommandsAreOnlyLogged) {
  backend->failure = RuntimeCommandError::notReady("runtime starting");
  state->setMenuBarPanelOpen(true);
  driven.settle();
  EXPECT_TRUE(state->inputMonitoringSent());
  driven.run([&]() -> Async<void> {
    co_await state->requestMicrophonePermissionFromService();
    co_await state->requestAccessibilityPermissionFromService();
  });
  EXPECT_EQ(backend->commands,
            (Strings{"setInputMonitoring on", "requestMicrophonePermission", "requestAccessibilityPermission"}));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].starts_with("AUDIO: input monitoring true failed: ")) << log[0];
  EXPECT_TRUE(log[1].starts_with("SERVICE: microphone permission request failed: ")) << log[1];
  EXPECT_TRUE(log[2].starts_with("SERVICE: accessibility permission request failed: ")) << log[2];
}

TEST_F(OverviewTest, DictatingWhileASessionIsUnderWay) {
  auto at = [](std::uint8_t n, DictationSessionState s) {
    return DictationSession{sid(n), s, std::nullopt, std::nullopt, 0.0f, std::nullopt};
  };
  EXPECT_FALSE(state->serviceIsDictating());
  state->setServiceSessions({at(1, DictationSessionState::committed()), at(2, DictationSessionState::listening())});
  EXPECT_TRUE(state->serviceIsDictating());
  state->setServiceSessions({at(1, DictationSessionState::failed("x")), at(2, DictationSessionState::abandoned())});
  EXPECT_FALSE(state->serviceIsDictating());
}

TEST_F(OverviewTest, UsageStatisticsFollowTheFileAndTheObserverDoesNotKeepTheStateAlive) {
  auto path = folder.path() / "usage-stats.json";
  UsageStatsFile file(path, notifications, [] { return UsageStats::Date{}; });
  auto watching = makeLoggingState(&file);
  file.record("one two three", 2.0);
  driven.settle();
  EXPECT_EQ(watching->usageStats().dictations, 1);
  EXPECT_EQ(watching->usageStats().words, 3);

  // Every observer and task holds the state weakly: dropping it frees it, and later
  // notifications and answers find nothing.
  std::weak_ptr<AppState> weak = watching;
  watching->setMenuBarPanelOpen(true);
  watching->selectInputDevice("none");
  watching.reset();
  state.reset();
  EXPECT_TRUE(weak.expired());
  file.record("four", 1.0);
  driven.settle();
}

}  // namespace
}  // namespace tamsel::app::testing

namespace tamsel::app::testing {
namespace {

TEST_F(OverviewTest, TheReportSenderKeepsOneFingerprintAndNamesMissingBuildEntries) {
  platform::keychain::RecordingKeychain keychain;
  common::KeychainStore store(keychain, "org.tamsel.Tamsel");
  common::BundleInfo bundle(std::map<std::string, std::string, std::less<>>{{"CFBundleShortVersionString", "1.4.2"}});
  auto sender = AppState::make({.runtime = facade, .main = driven.main, .notifications = notifications, .clock = clock,
                                .standardDefaults = standard, .sharedDefaults = shared, .navigator = navigator,
                                .pages = pages, .lessons = lessons, .modelReadyNotification = modelReady,
                                .canary = false, .catalog = nullptr, .textLog = {}, .usageStats = nullptr,
                                .bundle = &bundle, .keychain = &store});
  sender->setSelectedLanguages({"en", "de"});
  auto first = sender->reportAbout();
  auto second = sender->reportAbout();
  EXPECT_EQ(first.appVersion, "1.4.2");
  EXPECT_EQ(first.appBuild, "?");
  EXPECT_EQ(first.languages, (Strings{"en", "de"}));
  EXPECT_EQ(first.installID, second.installID);
  auto fingerprint = store.get("device_fingerprint");
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(first.installID, DictationReports::installID(*fingerprint));
  // Checked against sha256sum of "quill-dossier-mintgap:ABC".
  EXPECT_EQ(DictationReports::installID("ABC"), "7f4cf9e5d497c9962344b2addf6580328baa70cb088635f22a8b35a3d6afce94");
}

}  // namespace
}  // namespace tamsel::app::testing
