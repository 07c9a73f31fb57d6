// The settings: each written to its store in its form on every assignment, observers told only
// of changes, and the handlers that keep the dictation keys, the model status and the recording
// switch consistent.
#include <functional>

#include "app/state/tests/state_test_support.h"
#include "platform/cloud_kv/cloud_kv_memory.h"

namespace tamsel::app::testing {
namespace {

using common::DictationKey;
using platform::DefaultsValue;
using F = AppStateField;

class SettingsTest : public StateFixture {};

TEST_F(SettingsTest, EverySettingIsWrittenToItsStoreInItsFormOnEveryAssignment) {
  struct Row {
    const char* key;
    bool inShared;
    std::function<void(AppState&)> assign;
    DefaultsValue stored;
    AppStateField field;
  };
  using K = AppState::Keys;
  const std::vector<Row> rows = {
      {"hotkey.dictationKey", true,
       [](AppState& s) { s.setDictationKeys({DictationKey::leftControl, DictationKey::function}); },
       "leftControl,function", F::dictationKeys},
      {"hotkey.handsFreeSwitchKey", true, [](AppState& s) { s.setHandsFreeSwitch(DictationKey::rightOption); }, "rightOption",
       F::handsFreeSwitch},
      {K::selectedModel.data(), true, [](AppState& s) { s.setSelectedModel("qwen06b"); }, "qwen06b", F::selectedModel},
      {K::preferredLanguage.data(), true, [](AppState& s) { s.setPreferredLanguage("de"); }, "de", F::preferredLanguage},
      {K::selectedLanguages.data(), true, [](AppState& s) { s.setSelectedLanguages({"en", "de"}); },
       std::vector<std::string>{"en", "de"}, F::selectedLanguages},
      {K::chunkSizeSec.data(), true, [](AppState& s) { s.setChunkSizeSec(0.75f); }, 0.75, F::chunkSizeSec},
      {K::maxDecodeArSteps.data(), true, [](AppState& s) { s.setMaxDecodeArSteps(12); }, 12, F::maxDecodeArSteps},
      {K::decodeStartMinVoicedTokens.data(), true, [](AppState& s) { s.setDecodeStartMinVoicedTokens(3); }, 3,
       F::decodeStartMinVoicedTokens},
      {K::animationBudgetMs.data(), true, [](AppState& s) { s.setAnimationBudgetMs(350); }, 350, F::animationBudgetMs},
      {K::revealBufferSec.data(), true, [](AppState& s) { s.setRevealBufferSec(1.25); }, 1.25, F::revealBufferSec},
      {K::soundEffectsEnabled.data(), true, [](AppState& s) { s.setSoundEffectsEnabled(false); }, false,
       F::soundEffectsEnabled},
      {K::lowerVolumeDuringDictation.data(), true, [](AppState& s) { s.setLowerVolumeDuringDictation(true); }, true,
       F::lowerVolumeDuringDictation},
      {K::dictationVolumeLevel.data(), true, [](AppState& s) { s.setDictationVolumeLevel(0.5f); }, 0.5,
       F::dictationVolumeLevel},
      {K::instantVolumeDucking.data(), true, [](AppState& s) { s.setInstantVolumeDucking(true); }, true,
       F::instantVolumeDucking},
      {K::debugEnabled.data(), false, [](AppState& s) { s.setDebugEnabled(true); }, true, F::debugEnabled},
      {K::onboardingCompleted.data(), false, [](AppState& s) { s.setOnboardingCompleted(true); }, true,
       F::onboardingCompleted},
      {K::onboardingReached.data(), false, [](AppState& s) { s.setOnboardingReached(OnboardingStep::logout); }, 6,
       F::onboardingReached},
  };
  auto state = makeState();
  FieldLog log(*state);
  for (const Row& row : rows) {
    platform::UserDefaults& home = row.inShared ? *shared : *standard;
    platform::UserDefaults& other = row.inShared ? *standard : *shared;
    row.assign(*state);
    EXPECT_EQ(home.objectForKey(row.key), row.stored) << row.key;
    EXPECT_FALSE(other.objectForKey(row.key)) << row.key << " written to the wrong store";
    EXPECT_EQ(log.count(row.field), 1) << row.key;
    // The same value again: written again, announced no more.
    home.removeObject(row.key);
    row.assign(*state);
    EXPECT_EQ(home.objectForKey(row.key), row.stored) << row.key << " not written again";
    EXPECT_EQ(log.count(row.field), 1) << row.key << " announced without a change";
  }
}

TEST_F(SettingsTest, WithoutTheSharedSuiteSettingsGoToTheStandardStore) {
  auto state = makeState(/*withShared=*/false);
  state->setSelectedModel("qwen06b");
  state->setDebugEnabled(true);
  EXPECT_EQ(standard->stringForKey("transcription.selectedModel"), "qwen06b");
  EXPECT_TRUE(standard->boolForKey("ui.debugOverlayEnabled"));
  EXPECT_FALSE(shared->objectForKey("transcription.selectedModel"));
}

TEST_F(SettingsTest, AnEmptyKeyListKeepsThePreviousKeysAndTheSwitchMovesOffTheKeys) {
  auto state = makeState();
  state->setDictationKeys({DictationKey::rightOption});
  state->setHandsFreeSwitch(DictationKey::rightCommand);
  state->setDictationKeys({});
  EXPECT_EQ(state->dictationKeys(), std::vector{DictationKey::rightOption});
  EXPECT_EQ(shared->stringForKey("hotkey.dictationKey"), "rightOption");

  // The switch key becomes a dictation key: the switch moves to the first free key.
  state->setDictationKeys({DictationKey::rightCommand, DictationKey::rightOption});
  EXPECT_EQ(state->handsFreeSwitch(), DictationKey::leftControl);
  EXPECT_EQ(shared->stringForKey("hotkey.handsFreeSwitchKey"), "leftControl");
  // Choosing a dictation key as the switch is corrected at once.
  state->setHandsFreeSwitch(DictationKey::rightOption);
  EXPECT_EQ(state->handsFreeSwitch(), DictationKey::leftControl);
  EXPECT_EQ(shared->stringForKey("hotkey.handsFreeSwitchKey"), "leftControl");
}

TEST_F(SettingsTest, NoMinimumOfVoicedTokensRemovesTheKey) {
  auto state = makeState();
  state->setDecodeStartMinVoicedTokens(4);
  state->setDecodeStartMinVoicedTokens(std::nullopt);
  EXPECT_FALSE(shared->objectForKey("transcription.decodeStartMinVoicedTokens"));
}

TEST_F(SettingsTest, RecordingIsWrittenOnlyWhereTheRecorderDisagrees) {
  for (bool isCanary : {false, true}) {
    SCOPED_TRACE(isCanary ? "canary" : "release");
    canary = isCanary;
    shared->removeObject("diagnostics.recordDictations");
    auto state = makeState();
    const auto before = notifications.postedNames().size();
    state->setRecordDictations(true);
    EXPECT_EQ(shared->objectForKey("diagnostics.recordDictations"), DefaultsValue(true));
    shared->removeObject("diagnostics.recordDictations");
    shared->set(true, "diagnostics.recordDictations");
    state->setRecordDictations(false);
    // A release build's recorder is off already: nothing written; a canary's reads the true.
    EXPECT_EQ(shared->objectForKey("diagnostics.recordDictations"), DefaultsValue(!isCanary));
    EXPECT_EQ(notifications.postedNames().size() - before, 2u);
  }
}

TEST_F(SettingsTest, ModelReadyIsTakenUpOnceAndTheNotificationConsumesItsFlag) {
  auto state = makeState();
  const auto loaded = std::ranges::count(notifications.postedNames(), "org.tamsel.stateChanged");
  state->setNotifyWhenModelReady(true);
  state->setModelStatus(ModelStatus::loading());
  lessons.beginAfterSetup(*state);  // waits for the model
  state->setModelStatus(ModelStatus::loaded());
  state->setModelStatus(ModelStatus::loaded());
  EXPECT_EQ(lessons.running(), LessonID::pushToTalk);
  EXPECT_EQ(userNotifications.posted().size(), 1u);
  EXPECT_FALSE(state->notifyWhenModelReady());
  EXPECT_EQ(std::ranges::count(notifications.postedNames(), "org.tamsel.stateChanged") - loaded, 2);

  // Without the flag the next arrival posts no notification.
  lessons.stop();
  state->setModelStatus(ModelStatus::error("gone"));
  lessons.beginAfterSetup(*state);
  state->setModelStatus(ModelStatus::loaded());
  EXPECT_EQ(lessons.running(), LessonID::pushToTalk);
  EXPECT_EQ(userNotifications.posted().size(), 1u);
}

TEST_F(SettingsTest, AnArmedNotificationIsPostedOnceWhenTheModelLoadsAndADenialArmsNothing) {
  auto state = makeState();
  state->setModelStatus(ModelStatus::downloading(100, 1000, "vesk"));
  auto arm = [&] {
    state->modelReadyNotification().arm([&](bool granted) { state->setNotifyWhenModelReady(granted); });
    driven.main.runPending();
  };
  userNotifications.granted = false;
  arm();
  EXPECT_FALSE(state->notifyWhenModelReady());
  state->setModelStatus(ModelStatus::loaded());
  EXPECT_TRUE(userNotifications.posted().empty()) << "never when not armed";

  state->setModelStatus(ModelStatus::downloading(100, 1000, "vesk"));
  userNotifications.granted = true;
  arm();
  EXPECT_TRUE(state->notifyWhenModelReady());
  state->setModelStatus(ModelStatus::loaded());
  state->setModelStatus(ModelStatus::loading());
  state->setModelStatus(ModelStatus::loaded());
  ASSERT_EQ(userNotifications.posted().size(), 1u);
  EXPECT_EQ(userNotifications.posted().front().identifier, "model-ready");
  // Its click opens the main window.
  userNotifications.click("model-ready");
  driven.main.runPending();
  EXPECT_EQ(lessonWindows, std::vector<std::string>{"model ready notification"});
}

// A pack installed while a model runs leaves the status loaded: the armed notification comes once the
// switch has succeeded, once; a failed switch keeps it armed and posts nothing.
TEST_F(SettingsTest, AnInstalledPackPostsTheArmedNotificationOnceItsSwitchSucceeds) {
  auto state = makeState();
  state->setModelStatus(ModelStatus::loaded());
  const auto switchNow = [&] {
    state->switchToInstalledPack();
    driven.settle();
  };
  switchNow();
  EXPECT_TRUE(userNotifications.posted().empty()) << "never when not armed";
  state->setNotifyWhenModelReady(true);
  backend->failure = RuntimeCommandError::notReady("no engine");
  switchNow();
  EXPECT_TRUE(userNotifications.posted().empty()) << "the switch failed";
  EXPECT_TRUE(state->notifyWhenModelReady());
  backend->failure.reset();
  switchNow();
  switchNow();
  ASSERT_EQ(userNotifications.posted().size(), 1u);
  EXPECT_EQ(userNotifications.posted().front().identifier, "model-ready");
  EXPECT_FALSE(state->notifyWhenModelReady());
  EXPECT_EQ(backend->commands.size(), 4u);
}

TEST_F(SettingsTest, ProjectionFlagsPostTheStateChangeOnlyWhenTheyChange) {
  auto state = makeState();
  const auto loaded = notifications.postedNames().size();
  state->setHotkeyState(AppState::HotkeyState::held);
  state->setHotkeyState(AppState::HotkeyState::held);
  state->setIMEReady(true);
  state->setIMEReady(true);
  state->setPackActivity(std::nullopt);
  EXPECT_EQ(notifications.postedNames().size() - loaded, 2u);
}

TEST_F(SettingsTest, HearingYourselfSendsTheEchoOnlyOnAChangeAndKeepsTheValueOnFailure) {
  backend->failure = RuntimeCommandError::notReady("no engine");
  auto state = makeState();
  state->setHearYourself(true);
  state->setHearYourself(true);
  driven.settle();
  state->setHearYourself(false);
  driven.settle();
  EXPECT_EQ(backend->commands, (std::vector<std::string>{"setInputEcho on", "setInputEcho off"}));
  EXPECT_FALSE(state->hearYourself());
  EXPECT_FALSE(shared->objectForKey("hearYourself"));
}

TEST_F(SettingsTest, SyncedLanguagesReplaceTheCurrentOnlyWhenPresentAndDifferent) {
  auto state = makeState();
  state->setSelectedLanguages({"en"});
  FieldLog log(*state);
  shared->removeObject("languages.selected");
  state->reloadSyncedLanguages();
  shared->set(DefaultsValue(std::vector<std::string>{}), "languages.selected");
  state->reloadSyncedLanguages();
  EXPECT_EQ(state->selectedLanguages(), std::vector<std::string>{"en"});
  shared->set(DefaultsValue(std::vector<std::string>{"fr", "en"}), "languages.selected");
  state->reloadSyncedLanguages();
  EXPECT_EQ(state->selectedLanguages(), (std::vector<std::string>{"fr", "en"}));
  EXPECT_EQ(log.count(F::selectedLanguages), 1);
}

// A change of the chosen languages reaches the cloud store after the defaults; the languages
// loaded at start do not, so that another machine's later choice still wins.
TEST_F(SettingsTest, ChosenLanguagesArePublishedAfterTheyAreWrittenButNotWhenLoaded) {
  platform::MemoryCloudNetwork network(clock);
  auto cloud = network.addDevice("this");
  shared->set(DefaultsValue(std::vector<std::string>{"German"}), "languages.selected");
  synced = SyncedSettings::make(shared, std::make_shared<PlatformKeyValueStore>(cloud), [] { return 1766100000.0; });
  auto state = makeState();
  EXPECT_FALSE(cloud->objectForKey("settings.v1.languages.selected"));
  state->setSelectedLanguages({"German", "Thai"});
  const auto entry = cloud->dictionaryForKey("settings.v1.languages.selected");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->at("v"), DefaultsValue(std::vector<std::string>{"German", "Thai"}));
  EXPECT_EQ(entry->at("at"), DefaultsValue(1766100000.0));
  EXPECT_EQ(shared->doubleForKey("settings.sync.at.languages.selected"), 1766100000.0);
}

}  // namespace
}  // namespace tamsel::app::testing
