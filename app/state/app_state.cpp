#include "app/state/app_state.h"

#include "app/reports/dictation_recorder.h"

#include <utility>

#include "common/tamsel_log.h"
#include "platform/async/task.h"
#include "platform/base/check.h"

namespace tamsel::app {

using common::DictationKey;
namespace DictationKeys = common::DictationKeys;

namespace {

// What the setup check reads where the program gives no permission reads.
std::unique_ptr<FixedPermissionReads> nothingGranted() {
  auto reads = std::make_unique<FixedPermissionReads>();
  reads->microphone = MicrophoneAuthorization::unknown;
  reads->trusted = false;
  return reads;
}

std::unique_ptr<FixedInputMethodStatus> noInputMethod() {
  auto status = std::make_unique<FixedInputMethodStatus>();
  status->enabled = status->enabledWhenRefreshed = false;
  return status;
}

}  // namespace

std::shared_ptr<AppState> AppState::make(Services services) {
  auto preferredLanguages = std::move(services.preferredLanguages);
  auto synced = std::move(services.syncedSettings);
  std::shared_ptr<AppState> state(new AppState(std::move(services)));
  state->load(preferredLanguages);
  // After loading: the loaded languages are no local change, and publishing them would stamp them
  // newer than another machine's later choice.
  state->syncedSettings_ = std::move(synced);
  state->installModelNotReadyObserver();
  state->installInputMethodObserver();
  state->installPermissionRecheck();
  state->installRuntimeCallbacks();
  state->notifier_.attach(state);
  state->installOverviewObservers();
  return state;
}

// The state lives as long as the process; its observers hold it weakly and are not removed here.
AppState::~AppState() = default;

AppState::AppState(Services services)
    : runtime_(std::move(services.runtime)),
      main_(services.main),
      notifications_(services.notifications),
      standardDefaults_(std::move(services.standardDefaults)),
      sharedDefaults_(std::move(services.sharedDefaults)),
      navigator_(services.navigator),
      pages_(services.pages),
      lessons_(services.lessons),
      modelReadyNotification_(services.modelReadyNotification),
      canary_(services.canary),
      keyboardHasFn_(services.keyboardHasFn),
      catalog_(services.catalog),
      textLog_(std::move(services.textLog)),
      usageStatsFile_(services.usageStats),
      scratchpadFile_(services.scratchpad),
      journal_(services.journal),
      bundle_(services.bundle ? services.bundle : &common::BundleInfo::main()),
      keychain_(services.keychain),
      ownedIndicator_(services.indicator ? nullptr : std::make_unique<LoggingDictationIndicator>()),
      ownedOverlay_(services.parkedOverlay ? nullptr : std::make_unique<LoggingParkedOverlay>()),
      dictationIndicator_(services.indicator ? *services.indicator : *ownedIndicator_),
      parkedDictationOverlay_(services.parkedOverlay ? *services.parkedOverlay : *ownedOverlay_),
      ownedPermissions_(services.permissions ? nullptr : nothingGranted()),
      ownedInputMethod_(services.inputMethod ? nullptr : noInputMethod()),
      ownedOnboarding_(services.onboarding ? nullptr : std::make_unique<LoggingOnboardingController>()),
      ownedNotifier_(services.notifier ? nullptr : std::make_unique<LoggingNotifier>()),
      permissions_(services.permissions ? *services.permissions : *ownedPermissions_),
      inputMethod_(services.inputMethod ? *services.inputMethod : *ownedInputMethod_),
      onboarding_(services.onboarding ? *services.onboarding : *ownedOnboarding_),
      notifier_(services.notifier ? *services.notifier : *ownedNotifier_),
      inputLevel_(services.clock) {
  TAMSEL_CHECK(runtime_ != nullptr, "AppState needs the runtime facade");
  TAMSEL_CHECK(standardDefaults_ != nullptr, "AppState needs the standard defaults");
  auto chosen = DictationKeys::chosen(&sharedStore());
  dictationKeys_.assign(chosen.begin(), chosen.end());
  handsFreeSwitch_ = DictationKeys::handsFreeSwitch(&sharedStore());
}

void AppState::write(platform::UserDefaults& store, std::string_view key, platform::DefaultsValue value) const {
  if (auto written = store.set(std::move(value), key); !written)
    log_.error("could not store " + std::string(key) + ": " + written.error().description());
}

void AppState::postStateChanged() const { notifications_.post(stateChangedNotification); }

void AppState::textLog(std::string_view line) const {
  if (textLog_)
    textLog_(line);
  else
    common::TamselLog::write("APP", line);
}

// Dictation keys: never an empty list, and the hands-free switch never one of them.
void AppState::setDictationKeys(std::vector<DictationKey> keys) {
  auto previous = assign(dictationKeys_, std::move(keys), AppStateField::dictationKeys);
  if (dictationKeys_.empty()) {
    setDictationKeys(std::move(previous));
    return;
  }
  DictationKeys::store(&sharedStore(), dictationKeys_);
  DictationKey corrected = DictationKeys::switchKey(handsFreeSwitch_, dictationKeys_);
  if (corrected != handsFreeSwitch_) setHandsFreeSwitch(corrected);
}

void AppState::setHandsFreeSwitch(DictationKey key) {
  assign(handsFreeSwitch_, key, AppStateField::handsFreeSwitch);
  DictationKey corrected = DictationKeys::switchKey(handsFreeSwitch_, dictationKeys_);
  if (corrected != handsFreeSwitch_) setHandsFreeSwitch(corrected);
  write(sharedStore(), DictationKeys::handsFreeSwitchKey, common::rawValue(handsFreeSwitch_));
}

void AppState::setChunkSizeSec(float value) {
  assign(chunkSizeSec_, value, AppStateField::chunkSizeSec);
  write(sharedStore(), Keys::chunkSizeSec, static_cast<double>(value));
}

void AppState::setSelectedModel(std::string value) {
  assign(selectedModel_, std::move(value), AppStateField::selectedModel);
  write(sharedStore(), Keys::selectedModel, selectedModel_);
}

void AppState::setPreferredLanguage(std::string value) {
  assign(preferredLanguage_, std::move(value), AppStateField::preferredLanguage);
  write(sharedStore(), Keys::preferredLanguage, preferredLanguage_);
}

void AppState::setSelectedLanguages(std::vector<std::string> value) {
  assign(selectedLanguages_, std::move(value), AppStateField::selectedLanguages);
  write(sharedStore(), Keys::selectedLanguages, selectedLanguages_);
  if (syncedSettings_) syncedSettings_->published(SyncedSettings::Key::languages);
}

void AppState::reloadSyncedLanguages() {
  auto stored = sharedStore().stringArrayForKey(Keys::selectedLanguages).value_or(std::vector<std::string>{});
  if (stored.empty() || stored == selectedLanguages_) return;
  setSelectedLanguages(std::move(stored));
}

void AppState::setMaxDecodeArSteps(std::uint32_t value) {
  assign(maxDecodeArSteps_, value, AppStateField::maxDecodeArSteps);
  write(sharedStore(), Keys::maxDecodeArSteps, value);
}

void AppState::setDecodeStartMinVoicedTokens(std::optional<std::uint32_t> value) {
  assign(decodeStartMinVoicedTokens_, value, AppStateField::decodeStartMinVoicedTokens);
  if (value)
    write(sharedStore(), Keys::decodeStartMinVoicedTokens, *value);
  else
    sharedStore().removeObject(Keys::decodeStartMinVoicedTokens);
}

void AppState::setAnimationBudgetMs(std::uint32_t value) {
  assign(animationBudgetMs_, value, AppStateField::animationBudgetMs);
  write(sharedStore(), Keys::animationBudgetMs, value);
}

void AppState::setRevealBufferSec(double value) {
  assign(revealBufferSec_, value, AppStateField::revealBufferSec);
  write(sharedStore(), Keys::revealBufferSec, value);
}

void AppState::setSoundEffectsEnabled(bool value) {
  assign(soundEffectsEnabled_, value, AppStateField::soundEffectsEnabled);
  write(sharedStore(), Keys::soundEffectsEnabled, value);
}

void AppState::setLowerVolumeDuringDictation(bool value) {
  assign(lowerVolumeDuringDictation_, value, AppStateField::lowerVolumeDuringDictation);
  write(sharedStore(), Keys::lowerVolumeDuringDictation, value);
}

void AppState::setDictationVolumeLevel(float value) {
  assign(dictationVolumeLevel_, value, AppStateField::dictationVolumeLevel);
  write(sharedStore(), Keys::dictationVolumeLevel, static_cast<double>(value));
}

void AppState::setInstantVolumeDucking(bool value) {
  assign(instantVolumeDucking_, value, AppStateField::instantVolumeDucking);
  write(sharedStore(), Keys::instantVolumeDucking, value);
}

// The recorder's own reading of the switch: only a canary build ever records.
void AppState::setRecordDictations(bool value) {
  assign(recordDictations_, value, AppStateField::recordDictations);
  const bool recorderEnabled = reports::DictationRecorder::enabled(&sharedStore(), canary_);
  if (recordDictations_ != recorderEnabled) write(sharedStore(), Keys::recordDictations, recordDictations_);
  postStateChanged();
}

void AppState::setDebugEnabled(bool value) {
  assign(debugEnabled_, value, AppStateField::debugEnabled);
  write(standardStore(), Keys::debugEnabled, value);
}

void AppState::setOnboardingCompleted(bool value) {
  assign(onboardingCompleted_, value, AppStateField::onboardingCompleted);
  write(standardStore(), Keys::onboardingCompleted, value);
}

void AppState::setOnboardingReached(OnboardingStep value) {
  assign(onboardingReached_, value, AppStateField::onboardingReached);
  write(standardStore(), Keys::onboardingReached, storedNumber(value));
}

void AppState::setHearYourself(bool value) {
  const bool previous = assign(hearYourself_, value, AppStateField::hearYourself);
  if (previous == value) return;
  // A failed echo command leaves the field as the user set it.
  platform::async::spawn(main_.executor(), [runtime = runtime_, value]() -> platform::async::Async<void> {
    (void)co_await runtime->setInputEcho(value);
  });
}

void AppState::setHotkeyState(HotkeyState value) {
  if (assign(hotkeyState_, value, AppStateField::hotkeyState) != value) postStateChanged();
}

void AppState::setIMEReady(bool value) {
  if (assign(imeReady_, value, AppStateField::imeReady) != value) postStateChanged();
}

void AppState::setPackActivity(std::optional<engine::adapter::PackActivity> value) {
  if (assign(packActivity_, value, AppStateField::packActivity) != packActivity_) postStateChanged();
}

void AppState::setModelStatus(ModelStatus value) {
  if (assign(modelStatus_, std::move(value), AppStateField::modelStatus) == modelStatus_) return;
  postStateChanged();
  if (modelStatus_.kind != ModelStatus::Kind::loaded) return;
  lessons_.modelReady(*this);
  if (notifyWhenModelReady_) {
    setNotifyWhenModelReady(false);
    modelReadyNotification_.post();
  }
}

void AppState::setOverviewMeterShown(bool value) {
  assign(overviewMeterShown_, value, AppStateField::overviewMeterShown);
  syncInputMonitoring();
}
void AppState::setMenuBarPanelOpen(bool value) {
  assign(menuBarPanelOpen_, value, AppStateField::menuBarPanelOpen);
  syncInputMonitoring();
}
void AppState::setAudioSettingsOpen(bool value) {
  assign(audioSettingsOpen_, value, AppStateField::audioSettingsOpen);
  syncInputMonitoring();
}
void AppState::setVoiceRecordingOpen(bool value) {
  assign(voiceRecordingOpen_, value, AppStateField::voiceRecordingOpen);
  syncInputMonitoring();
}

void AppState::openPage(SidebarItem page) {
  auto id = settingsID(page);
  if (!id) {
    notifications_.post(openMainWindowRequest);
    return;
  }
  openSetting(std::string(*id));
}

void AppState::openSetting(std::string id) {
  navigator_.navigate(std::move(id));
  pages_.open();
}

}  // namespace tamsel::app
