#pragma once
// AppState: the one model behind every window, the menu-bar panel and the status item, on the main
// thread. It holds the user's settings (each written to its defaults store by its change handler on
// every assignment), the projection of the dictation runtime and the interface's own flags.
//
// Assigning a field stores the value; observers of `changes()` are told only when it differs from
// the previous one, while the field's change handler runs on every assignment. Settings reach the
// rest of the system through the app-group suite, which the coordinator, the engine and the input
// method read; only the input echo is sent to the runtime as a command.
//
// Made once, held in a shared_ptr: every callback and task it starts holds it weakly.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/device_catalog.h"
#include "app/capture/input_device_list.h"
#include "app/onboarding/lessons.h"
#include "app/onboarding/model_ready_notification.h"
#include "app/reports/dictation_reports_about.h"
#include "app/reports/usage_stats.h"
#include "app/bridge/delivery_journal.h"
#include "app/state/scratchpad_file.h"
#include "app/onboarding/onboarding_step.h"
#include "app/runtime/runtime_facade.h"
#include "app/settings/settings_navigator.h"
#include "app/settings/sidebar_item.h"
#include "app/settings/synced_settings.h"
#include "platform/async/change_signal.h"
#include "app/indicator/indicator_controllers.h"
#include "app/onboarding/onboarding_controller.h"
#include "app/state/input_level.h"
#include "app/state/input_method_status.h"
#include "app/state/model_status.h"
#include "app/state/notifier.h"
#include "app/state/pages_opener.h"
#include "app/state/permission_reads.h"
#include "common/bundle_info.h"
#include "common/dictation_key.h"
#include "common/keychain/keychain_store.h"
#include "platform/async/main_actor.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "platform/session/notification_center.h"

namespace tamsel::app {

// The tracked fields, as the change signal names them.
enum class AppStateField {
  scratchpadText,
  overviewMeterShown,
  inputMethodEnabled,
  hotkeyState,
  imeSessionState,
  modelStatus,
  notifyWhenModelReady,
  imeReady,
  onboardingCompleted,
  onboardingReached,
  setupRequest,
  serviceReadiness,
  serviceSessions,
  packActivity,
  activePackID,
  serviceAudioLevel,
  dictationKeys,
  handsFreeSwitch,
  chunkSizeSec,
  selectedModel,
  preferredLanguage,
  selectedLanguages,
  maxDecodeArSteps,
  decodeStartMinVoicedTokens,
  animationBudgetMs,
  revealBufferSec,
  soundEffectsEnabled,
  lowerVolumeDuringDictation,
  dictationVolumeLevel,
  instantVolumeDucking,
  recordDictations,
  menuBarPanelOpen,
  audioSettingsOpen,
  voiceRecordingOpen,
  dictationKeyDown,
  inputCheckPhase,
  hearYourself,
  debugEnabled,
  availableInputDevices,
  activeInputDeviceUID,
  activeInputDeviceName,
  activeInputDeviceKeepWarm,
  deviceWarmPolicy,
  devicePriorityList,
  hiddenDeviceUIDs,
  knownDevices,
  inputChannelRevision,
  usageStats,
};

class AppState : public std::enable_shared_from_this<AppState>, public capture::InputDeviceState, public LessonHost {
 public:
  static constexpr std::string_view stateChangedNotification = RuntimeFacade::stateChangedNotification;
  static constexpr std::string_view openMainWindowRequest = "org.tamsel.openMainWindowRequest";
  // What the coordinator posts when a dictation cannot start or deliver ("app", "text": user information).
  static constexpr std::string_view modelNotReadyNotification = "org.tamsel.modelNotReady";
  static constexpr std::string_view inputMethodNeedsAppRelaunchNotification = "org.tamsel.inputMethodNeedsAppRelaunch";
  static constexpr std::string_view dictationUndeliveredNotification = "org.tamsel.dictationUndelivered";
  // "app": a dictation refused at the key's press because the focused field is a password field.
  static constexpr std::string_view passwordFieldRefusedNotification = "org.tamsel.passwordFieldRefused";
  // Posted by the program when the desktop activates Tamsel.
  static constexpr std::string_view didBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";

  // The keys of the settings, in their stores (shared: the app-group suite).
  struct Keys {
    static constexpr std::string_view selectedModel = "transcription.selectedModel";
    static constexpr std::string_view preferredLanguage = "transcription.preferredLanguage";
    static constexpr std::string_view selectedLanguages = "languages.selected";
    static constexpr std::string_view chunkSizeSec = "transcription.chunkSizeSec";
    static constexpr std::string_view maxDecodeArSteps = "transcription.maxDecodeArSteps";
    static constexpr std::string_view decodeStartMinVoicedTokens = "transcription.decodeStartMinVoicedTokens";
    static constexpr std::string_view animationBudgetMs = "transcription.animationBudgetMs";
    static constexpr std::string_view revealBufferSec = "tamsel.asr.revealBufferSec";
    static constexpr std::string_view soundEffectsEnabled = "audio.soundEffectsEnabled";
    static constexpr std::string_view lowerVolumeDuringDictation = "audio.lowerVolumeDuringDictation";
    static constexpr std::string_view dictationVolumeLevel = "audio.dictationVolumeLevel";
    static constexpr std::string_view instantVolumeDucking = "audio.instantVolumeDucking";
    static constexpr std::string_view recordDictations = "diagnostics.recordDictations";
    // In the standard store.
    static constexpr std::string_view debugEnabled = "ui.debugOverlayEnabled";
    static constexpr std::string_view onboardingCompleted = "onboarding.completed";
    static constexpr std::string_view onboardingReached = "onboarding.reached";
    // The device choices, in the shared store.
    static constexpr std::string_view selectedInputDeviceUID = "audio.selectedInputDeviceUID";
    static constexpr std::string_view deviceWarmPolicy = "audio.deviceWarmPolicy";
    static constexpr std::string_view devicePriorityList = "audio.devicePriorityList";
    static constexpr std::string_view hiddenDeviceUIDs = "audio.hiddenDeviceUIDs";
    static constexpr std::string_view knownDevices = "audio.knownDevices";
  };

  using InputDeviceInfo = capture::InputDeviceInfo;
  using AudioTransport = capture::AudioTransport;
  using PriorityListDevice = capture::PriorityListDevice;

  enum class HotkeyState { idle, held, released, pushToTalk, locked, lockedOptionHeld };
  enum class IMESessionState { inactive, active };

  // What the state works with; the references outlive it.
  struct Services {
    std::shared_ptr<RuntimeFacade> runtime;
    platform::async::MainActor& main;
    platform::session::NotificationCenter& notifications;
    platform::Clock& clock;
    // The application's standard store; required.
    std::shared_ptr<platform::UserDefaults> standardDefaults;
    // The app-group suite; none when it cannot be opened, and the standard store serves instead.
    std::shared_ptr<platform::UserDefaults> sharedDefaults;
    SettingsNavigator& navigator;
    PagesOpener& pages;
    Lessons& lessons;
    ModelReadyNotification& modelReadyNotification;
    // Whether recording of dictations can be on at all (canary builds only).
    bool canary = false;
    // The input devices' channels; none gives no channel choice.
    const capture::DeviceCatalog* catalog = nullptr;
    // The text log's lines ("AUDIO: ...", "SERVICE: ..."); by default the shared log with "APP".
    std::function<void(std::string_view)> textLog = {};
    // The usage statistics the overview shows; none leaves them at zero.
    const UsageStatsFile* usageStats = nullptr;
    // Where the Scratchpad's text outlives the program; none keeps it in memory only.
    const ScratchpadFile* scratchpad = nullptr;
    // The texts awaiting delivery: a kept text leaves it once the Scratchpad's file holds it, and
    // what a killed program left there is kept at the start; none: no journal.
    const bridge::DeliveryJournal* journal = nullptr;
    // The report sender's version and build, and where its device fingerprint is kept.
    const common::BundleInfo* bundle = nullptr;
    const common::KeychainStore* keychain = nullptr;
    // The caret-side pill and the parked overlay; none gives the logging forms, owned by the state.
    DictationIndicatorController* indicator = nullptr;
    ParkedDictationOverlayController* parkedOverlay = nullptr;
    // The system's preferred languages that seed the chosen ones; none reads the environment.
    std::function<std::vector<std::string>()> preferredLanguages = {};
    // What the setup check reads: the two permissions and the input-method client; none reads
    // nothing granted (microphone unknown, not trusted, the input method not enabled).
    const PermissionReads* permissions = nullptr;
    InputMethodStatus* inputMethod = nullptr;
    // The setup window and the notices beside the caret; none gives the logging forms, owned by the state.
    OnboardingController* onboarding = nullptr;
    Notifier* notifier = nullptr;
    // The settings that follow the user between machines; none keeps them local. Told of a change
    // of the chosen languages after it is written (not of the values loaded at start).
    std::shared_ptr<SyncedSettings> syncedSettings = nullptr;
    // Whether the desktop's keyboard has an Fn key its key path reports (EventTaps::hasFunctionKey);
    // without one, the keys offered and drawn leave fn out unless it is already chosen.
    bool keyboardHasFn = false;
  };

  // The mark of the settings' move from the standard store into the app-group suite.
  static constexpr std::string_view migrationVersionKey = "migration.runtimeOwnershipVersion";
  // Copies settings the app-group suite lacks from the standard store; at the first start-up it
  // also lets the standard store's values of four keys replace the suite's.
  static void migrateRuntimeDefaults(platform::UserDefaults& standard, platform::UserDefaults& shared);

  static std::shared_ptr<AppState> make(Services services);
  ~AppState() override;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  platform::ChangeSignal<AppStateField>& changes() { return changes_; }
  RuntimeFacade& runtime() const { return *runtime_; }
  InputLevel& inputLevel() { return inputLevel_; }
  // Where the settings of the app-group suite are read and written.
  platform::UserDefaults& sharedStore() const { return sharedDefaults_ ? *sharedDefaults_ : *standardDefaults_; }
  platform::UserDefaults& standardStore() const { return *standardDefaults_; }

  // Settings.
  const std::vector<common::DictationKey>& dictationKeys() const { return dictationKeys_; }
  void setDictationKeys(std::vector<common::DictationKey> keys);
  common::DictationKey handsFreeSwitch() const { return handsFreeSwitch_; }
  void setHandsFreeSwitch(common::DictationKey key);
  float chunkSizeSec() const { return chunkSizeSec_; }
  void setChunkSizeSec(float value);
  const std::string& selectedModel() const { return selectedModel_; }
  void setSelectedModel(std::string value);
  const std::string& preferredLanguage() const { return preferredLanguage_; }
  void setPreferredLanguage(std::string value);
  const std::vector<std::string>& selectedLanguages() const { return selectedLanguages_; }
  void setSelectedLanguages(std::vector<std::string> value);
  std::uint32_t maxDecodeArSteps() const { return maxDecodeArSteps_; }
  void setMaxDecodeArSteps(std::uint32_t value);
  std::optional<std::uint32_t> decodeStartMinVoicedTokens() const { return decodeStartMinVoicedTokens_; }
  void setDecodeStartMinVoicedTokens(std::optional<std::uint32_t> value);
  std::uint32_t animationBudgetMs() const { return animationBudgetMs_; }
  void setAnimationBudgetMs(std::uint32_t value);
  double revealBufferSec() const { return revealBufferSec_; }
  void setRevealBufferSec(double value);
  bool soundEffectsEnabled() const { return soundEffectsEnabled_; }
  void setSoundEffectsEnabled(bool value);
  bool lowerVolumeDuringDictation() const { return lowerVolumeDuringDictation_; }
  void setLowerVolumeDuringDictation(bool value);
  float dictationVolumeLevel() const { return dictationVolumeLevel_; }
  void setDictationVolumeLevel(float value);
  bool instantVolumeDucking() const { return instantVolumeDucking_; }
  void setInstantVolumeDucking(bool value);
  bool recordDictations() const { return recordDictations_; }
  void setRecordDictations(bool value);
  bool keyboardHasFn() const { return keyboardHasFn_; }
  bool debugEnabled() const { return debugEnabled_; }
  void setDebugEnabled(bool value);
  bool onboardingCompleted() const { return onboardingCompleted_; }
  void setOnboardingCompleted(bool value);
  OnboardingStep onboardingReached() const { return onboardingReached_; }
  void setOnboardingReached(OnboardingStep value);
  // Echoes the microphone to the output; not stored.
  bool hearYourself() const { return hearYourself_; }
  void setHearYourself(bool value);

  // Re-reads "languages.selected" (changed on another machine): an empty or equal list changes nothing.
  void reloadSyncedLanguages();

  // The projection of the runtime.
  bool inputMethodEnabled() const { return inputMethodEnabled_; }
  void setInputMethodEnabled(bool value) { assign(inputMethodEnabled_, value, AppStateField::inputMethodEnabled); }
  HotkeyState hotkeyState() const { return hotkeyState_; }
  void setHotkeyState(HotkeyState value);
  IMESessionState imeSessionState() const { return imeSessionState_; }
  void setIMESessionState(IMESessionState value) { assign(imeSessionState_, value, AppStateField::imeSessionState); }
  const ModelStatus& modelStatus() const { return modelStatus_; }
  void setModelStatus(ModelStatus value);
  bool imeReady() const { return imeReady_; }
  void setIMEReady(bool value);
  const RuntimeReadiness& serviceReadiness() const { return serviceReadiness_; }
  void setServiceReadiness(RuntimeReadiness value) { assign(serviceReadiness_, value, AppStateField::serviceReadiness); }
  const std::vector<DictationSession>& serviceSessions() const { return serviceSessions_; }
  void setServiceSessions(std::vector<DictationSession> value) {
    assign(serviceSessions_, std::move(value), AppStateField::serviceSessions);
  }
  const std::optional<engine::adapter::PackActivity>& packActivity() const { return packActivity_; }
  void setPackActivity(std::optional<engine::adapter::PackActivity> value);
  const std::optional<std::string>& activePackID() const { return activePackID_; }
  void setActivePackID(std::optional<std::string> value) {
    assign(activePackID_, std::move(value), AppStateField::activePackID);
  }
  float serviceAudioLevel() const { return serviceAudioLevel_; }
  void setServiceAudioLevel(float value) { assign(serviceAudioLevel_, value, AppStateField::serviceAudioLevel); }
  bool dictationKeyDown() const { return dictationKeyDown_; }
  void setDictationKeyDown(bool value) { assign(dictationKeyDown_, value, AppStateField::dictationKeyDown); }
  const std::optional<InputCheckPhase>& inputCheckPhase() const { return inputCheckPhase_; }
  void setInputCheckPhase(std::optional<InputCheckPhase> value) {
    assign(inputCheckPhase_, value, AppStateField::inputCheckPhase);
  }

  // The interface's own state.
  const std::string& scratchpadText() const { return scratchpadText_; }
  // Kept in the Scratchpad's file (when the state has one) on every change.
  void setScratchpadText(std::string value);
  bool notifyWhenModelReady() const { return notifyWhenModelReady_; }
  void setNotifyWhenModelReady(bool value) {
    assign(notifyWhenModelReady_, value, AppStateField::notifyWhenModelReady);
  }
  const std::optional<SetupRequest>& setupRequest() const { return setupRequest_; }
  // The application's keychain items (the hub token among them); none without a state folder.
  const common::KeychainStore* keychain() const { return keychain_; }
  void setSetupRequest(std::optional<SetupRequest> value) { assign(setupRequest_, value, AppStateField::setupRequest); }
  bool overviewMeterShown() const { return overviewMeterShown_; }
  void setOverviewMeterShown(bool value);
  bool menuBarPanelOpen() const { return menuBarPanelOpen_; }
  void setMenuBarPanelOpen(bool value);
  bool audioSettingsOpen() const { return audioSettingsOpen_; }
  void setAudioSettingsOpen(bool value);
  bool voiceRecordingOpen() const { return voiceRecordingOpen_; }
  void setVoiceRecordingOpen(bool value);

  // Input devices. The lists are computed afresh on each call from the fields below.
  const std::vector<InputDeviceInfo>& availableInputDevices() const { return availableInputDevices_; }
  void setAvailableInputDevices(std::vector<InputDeviceInfo> value) {
    assign(availableInputDevices_, std::move(value), AppStateField::availableInputDevices);
  }
  std::optional<std::string> activeInputDeviceUID() const override { return activeInputDeviceUID_; }
  void setActiveInputDeviceUID(std::optional<std::string> value) {
    assign(activeInputDeviceUID_, std::move(value), AppStateField::activeInputDeviceUID);
  }
  const std::optional<std::string>& activeInputDeviceName() const { return activeInputDeviceName_; }
  void setActiveInputDeviceName(std::optional<std::string> value) {
    assign(activeInputDeviceName_, std::move(value), AppStateField::activeInputDeviceName);
  }
  bool activeInputDeviceKeepWarm() const { return activeInputDeviceKeepWarm_; }
  void setActiveInputDeviceKeepWarm(bool value) {
    assign(activeInputDeviceKeepWarm_, value, AppStateField::activeInputDeviceKeepWarm);
  }
  const std::map<std::string, bool>& deviceWarmPolicy() const { return deviceWarmPolicy_; }
  void setDeviceWarmPolicy(std::map<std::string, bool> value) {
    assign(deviceWarmPolicy_, std::move(value), AppStateField::deviceWarmPolicy);
  }
  const std::vector<std::string>& devicePriorityList() const { return devicePriorityList_; }
  void setDevicePriorityList(std::vector<std::string> value) {
    assign(devicePriorityList_, std::move(value), AppStateField::devicePriorityList);
  }
  const std::set<std::string>& hiddenDeviceUIDs() const { return hiddenDeviceUIDs_; }
  void setHiddenDeviceUIDs(std::set<std::string> value) {
    assign(hiddenDeviceUIDs_, std::move(value), AppStateField::hiddenDeviceUIDs);
  }
  const std::map<std::string, InputDeviceInfo>& knownDevices() const { return knownDevices_; }
  void setKnownDevices(std::map<std::string, InputDeviceInfo> value) {
    assign(knownDevices_, std::move(value), AppStateField::knownDevices);
  }
  std::int64_t inputChannelRevision() const { return inputChannelRevision_; }

  // The 1-based channel to record from; none for a device without a channel choice.
  std::optional<int> inputChannel(const std::string& uid) const;
  void setInputChannel(int channel, const std::string& uid);
  // The priority list with hidden devices left out, then the other online devices.
  std::vector<PriorityListDevice> priorityListDevices() const override;
  // The online devices that are not hidden, in priority order.
  std::vector<InputDeviceInfo> mainListDevices() const;
  // Every hidden device, then every offline device that is not hidden.
  std::vector<PriorityListDevice> hiddenAndOfflineDevices() const;
  // The given uids first, the rest of the old list behind them in its order.
  void setMainListOrder(const std::vector<std::string>& orderedUIDs);
  // Hiding the active device moves the runtime to the best visible one.
  void setDeviceHidden(const std::string& uid, bool hidden);
  void toggleDeviceWarmPolicy(const std::string& uid);
  // An available device only: unhidden, moved to the front, stored, then sent to the runtime.
  void selectInputDevice(const std::string& uid);
  // The first visible online device in priority order, else the system default, else the first.
  std::optional<std::string> bestAvailableDeviceUID() const;
  // Writes the chosen device (`selectedUID`, else the active one), the warm policy, the priority
  // list and the hidden devices to the shared store.
  void persistAudioPreferences(const std::optional<std::string>& selectedUID);
  void persistKnownDevices();
  // Reads "audio.knownDevices" back into knownDevices; an array of the wrong shape is ignored.
  void restoreKnownDevices();

  // Dictation keys: one is always left, none is added twice.
  void addDictationKey(common::DictationKey key);
  void removeDictationKey(common::DictationKey key);
  // A session is starting, listening or finalizing.
  bool serviceIsDictating() const;
  // The runtime's requests of the permissions; a failure is only logged.
  platform::async::Async<void> requestMicrophonePermissionFromService();
  platform::async::Async<void> requestAccessibilityPermissionFromService();
  // Whether input monitoring was last sent on (the runtime's answer is not waited for).
  bool inputMonitoringSent() const { return inputMonitoringSent_; }
  // The sender of a dictation report; the device fingerprint is made on first use and kept.
  DictationReports::About reportAbout() const;
  static constexpr std::string_view fingerprintAccount = "device_fingerprint";
  const UsageStats& usageStats() const { return usageStats_; }
  void setUsageStats(UsageStats value) { assign(usageStats_, value, AppStateField::usageStats); }

  // The session the interface shows: the first starting, listening or finalizing one (only those
  // with a presentation when `managedOnly`) that is not finalizing, else the first finalizing one.
  static std::optional<DictationSession> liveSession(const std::vector<DictationSession>& sessions, bool managedOnly);
  const std::optional<RuntimeReadiness>& projectedReadiness() const { return projectedReadiness_; }

  // Pages: the first two bring up the main window, the others open the settings window at their item.
  void openPage(SidebarItem page);
  void openSetting(std::string id);
  // The settings window itself, the lessons the overview follows and the setup's presenter.
  PagesOpener& pages() { return pages_; }
  Lessons& lessons() { return lessons_; }
  // What the lessons read: the first dictation key and the hands-free switch, the model loaded.
  LessonKeys lessonKeys() const override { return {dictationKeys_.front(), handsFreeSwitch_}; }
  bool modelLoaded() const override { return modelStatus_.kind == ModelStatus::Kind::loaded; }
  std::weak_ptr<LessonHost> lessonHostHandle() override { return std::shared_ptr<LessonHost>(shared_from_this(), this); }
  // The caret-side pill, whose bubble shows the notices; the model-ready notification.
  DictationIndicatorController& dictationIndicator() { return dictationIndicator_; }
  ModelReadyNotification& modelReadyNotification() { return modelReadyNotification_; }
  OnboardingController& onboarding() { return onboarding_; }
  // The input-method client the setup reads (enabled, refreshed, log-out needed).
  InputMethodStatus& inputMethod() { return inputMethod_; }

  // Once, by the application object: starts the facade and, after this turn of the main queue, checks
  // the setup ("launch").
  void beginStartup();
  // Opens the setup window at the step the permissions, the input method and the onboarding call for;
  // with onboarding completed and nothing missing it opens nothing. `reason` names the occasion in the log.
  void checkPermissions(const std::string& reason);
  // Keeps a dictation's text that reached no field in the Scratchpad (trimmed; blank text is dropped),
  // then removes the dictation's entry among the texts awaiting delivery (`entry`), unless the
  // Scratchpad's file could not be saved: then the next start keeps it again.
  void keepUndelivered(const std::string& text, const std::string& app, const std::optional<platform::Uuid>& entry = std::nullopt);
  // The texts a killed Tamsel left awaiting delivery go to the Scratchpad, each with its notice (at
  // the start, before any dictation).
  void keepTextsAwaitingDelivery();
  // The runtime's pack commands, started as tasks; a failure is only logged.
  void loadModelAtStartup();
  void switchPack();
  // switchPack for a pack just installed (a model made from a checkpoint): once it has loaded, the
  // model-ready notification when it was asked for, also when a model ran before (the status then
  // stays loaded, and only a change to loaded posts it). At most one notification an arming.
  void switchToInstalledPack();

 private:
  explicit AppState(Services services);

  // Stores `value`, telling the observers of `field` when it differs; gives the previous value.
  template <class T>
  T assign(T& slot, T value, AppStateField field) {
    T previous = std::move(slot);
    const bool changed = !(previous == value);
    slot = std::move(value);
    if (changed) changes_.tell(field);
    return previous;
  }
  void write(platform::UserDefaults& store, std::string_view key, platform::DefaultsValue value) const;
  void postStateChanged() const;
  void textLog(std::string_view line) const;
  const InputDeviceInfo* availableDevice(const std::string& uid) const;
  void promoteToTop(const std::string& uid);
  // Sends the selection to the runtime; a failure is logged as "<failure> <uid>: <error>".
  void sendDeviceSelection(std::string uid, std::string failure);
  // Input monitoring is on exactly while some level meter is shown.
  void syncInputMonitoring();
  // Keeps usageStats current with the file; the observer holds the state weakly.
  void installOverviewObservers();
  // Reads every stored setting back (each assignment writing it again) and the device choices.
  void load(const std::function<std::vector<std::string>()>& preferredLanguages);
  void restoreAudioPreferences();
  // Follows the facade: its projection and its four signals, each callback holding the state weakly.
  void installRuntimeCallbacks();
  // Copies the facts of the facade's snapshot into the fields.
  void applyServiceProjection(const RuntimeFacade& facade);
  void projectAudio(const RuntimeAudioState& audio);
  void handle(const UserInterfaceActionRequest& request);
  // Makes the pill and the parked overlay follow the snapshot's live session.
  void reconcileDictationIndicator(const RuntimeSnapshot& snapshot);
  // On each activation: the two permissions read afresh into serviceReadiness.
  void recheckPermissions();
  // The observers of the coordinator's notices, of the input method and of activation; each holds the
  // state weakly.
  void installModelNotReadyObserver();
  void installInputMethodObserver();
  void installPermissionRecheck();
  static platform::async::Async<void> switchThenNotify(std::shared_ptr<RuntimeFacade> runtime, std::weak_ptr<AppState> weak);
  static platform::async::Async<void> runPackCommand(std::shared_ptr<RuntimeFacade> runtime, std::weak_ptr<AppState> weak,
                                                     platform::async::Async<RuntimeFacade::CommandResult> (RuntimeFacade::*command)(),
                                                     std::string failure);

  std::shared_ptr<RuntimeFacade> runtime_;
  platform::async::MainActor& main_;
  platform::session::NotificationCenter& notifications_;
  std::shared_ptr<platform::UserDefaults> standardDefaults_;
  std::shared_ptr<platform::UserDefaults> sharedDefaults_;
  SettingsNavigator& navigator_;
  PagesOpener& pages_;
  Lessons& lessons_;
  ModelReadyNotification& modelReadyNotification_;
  bool canary_;
  bool keyboardHasFn_;
  const capture::DeviceCatalog* catalog_;
  std::function<void(std::string_view)> textLog_;
  const UsageStatsFile* usageStatsFile_;
  const ScratchpadFile* scratchpadFile_;
  const bridge::DeliveryJournal* journal_;
  bool scratchpadSaved_ = true;  // the last save of the Scratchpad's file succeeded
  const common::BundleInfo* bundle_;
  const common::KeychainStore* keychain_;
  std::unique_ptr<DictationIndicatorController> ownedIndicator_;
  std::unique_ptr<ParkedDictationOverlayController> ownedOverlay_;
  DictationIndicatorController& dictationIndicator_;
  ParkedDictationOverlayController& parkedDictationOverlay_;
  std::unique_ptr<FixedPermissionReads> ownedPermissions_;
  std::unique_ptr<FixedInputMethodStatus> ownedInputMethod_;
  std::unique_ptr<OnboardingController> ownedOnboarding_;
  std::unique_ptr<Notifier> ownedNotifier_;
  const PermissionReads& permissions_;
  InputMethodStatus& inputMethod_;
  OnboardingController& onboarding_;
  Notifier& notifier_;
  platform::Logger log_{"org.tamsel", "AppState"};
  platform::ChangeSignal<AppStateField> changes_;
  InputLevel inputLevel_;

  std::string scratchpadText_;
  bool overviewMeterShown_ = false;
  bool inputMethodEnabled_ = false;
  HotkeyState hotkeyState_ = HotkeyState::idle;
  IMESessionState imeSessionState_ = IMESessionState::inactive;
  ModelStatus modelStatus_;
  bool notifyWhenModelReady_ = false;
  bool imeReady_ = false;
  bool onboardingCompleted_ = false;
  OnboardingStep onboardingReached_ = OnboardingStep::welcome;
  std::optional<SetupRequest> setupRequest_;
  RuntimeReadiness serviceReadiness_;
  std::vector<DictationSession> serviceSessions_;
  std::optional<engine::adapter::PackActivity> packActivity_;
  std::optional<std::string> activePackID_;
  float serviceAudioLevel_ = 0;
  std::vector<common::DictationKey> dictationKeys_;
  common::DictationKey handsFreeSwitch_;
  float chunkSizeSec_ = 0.5f;
  std::string selectedModel_ = "qwen17b";
  std::string preferredLanguage_;
  std::vector<std::string> selectedLanguages_;
  std::shared_ptr<SyncedSettings> syncedSettings_;
  std::uint32_t maxDecodeArSteps_ = 0;
  std::optional<std::uint32_t> decodeStartMinVoicedTokens_;
  std::uint32_t animationBudgetMs_ = 200;
  double revealBufferSec_ = 0.5;
  bool soundEffectsEnabled_ = true;
  bool lowerVolumeDuringDictation_ = false;
  float dictationVolumeLevel_ = 0.2f;
  bool instantVolumeDucking_ = false;
  bool recordDictations_ = false;
  bool menuBarPanelOpen_ = false;
  bool audioSettingsOpen_ = false;
  bool voiceRecordingOpen_ = false;
  bool dictationKeyDown_ = false;
  std::optional<InputCheckPhase> inputCheckPhase_;
  bool hearYourself_ = false;
  bool debugEnabled_ = false;
  std::vector<InputDeviceInfo> availableInputDevices_;
  std::optional<std::string> activeInputDeviceUID_;
  std::optional<std::string> activeInputDeviceName_;
  bool activeInputDeviceKeepWarm_ = false;
  std::map<std::string, bool> deviceWarmPolicy_;
  std::vector<std::string> devicePriorityList_;
  std::set<std::string> hiddenDeviceUIDs_;
  std::map<std::string, InputDeviceInfo> knownDevices_;
  std::int64_t inputChannelRevision_ = 0;
  UsageStats usageStats_;
  std::optional<platform::session::ObserverToken> usageStatsObserver_;
  std::optional<platform::session::ObserverToken> modelNotReadyObserver_;
  std::optional<platform::session::ObserverToken> relaunchObserver_;
  std::optional<platform::session::ObserverToken> undeliveredObserver_;
  std::optional<platform::session::ObserverToken> passwordFieldObserver_;
  std::optional<platform::session::ObserverToken> inputMethodStateObserver_;
  std::optional<platform::session::ObserverToken> inputMethodObserver_;
  std::optional<platform::session::ObserverToken> becameActiveObserver_;
  bool inputMonitoringSent_ = false;
  std::optional<RuntimeReadiness> projectedReadiness_;
  std::optional<RuntimeAudioState> projectedAudioState_;
};

}  // namespace tamsel::app
