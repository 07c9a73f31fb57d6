#include "app/app/tamsel_app.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>

#include "app/app/application_activation.h"
#include "app/app/backend_settings.h"
#include "app/app/link_service_adapter.h"
#include "app/link/link_settings_view.h"
#include "app/app/coordinator_setup.h"
#include "app/app/launch_arguments.h"
#include "app/indicator/views/dictation_indicator_controller.h"
#include "app/indicator/display_accessibility.h"
#include "app/indicator/views/notice_view.h"
#include "app/snapshots/header_preview.h"
#include "app/snapshots/indicator_strip.h"
#include "app/snapshots/l10n_capture.h"
#include "app/snapshots/l10n_tour.h"
#include "app/snapshots/live_overview.h"
#include "app/snapshots/mod_menu_snapshot.h"
#include "app/snapshots/offscreen_draw.h"
#include "app/snapshots/scratchpad_probe.h"
#include "app/snapshots/settings_snapshot.h"
#include "app/indicator/indicator_pill_setting.h"
#include "app/indicator/views/parked_dictation_overlay.h"
#include "app/indicator/indicator_desktop.h"
#include "app/indicator/views/wayland_indicator_desktop.h"
#include "app/main_window/overview_builder.h"
#include "app/main_window/sealed_text_view.h"
#include "app/main_window/sim_scratchpad_bridge.h"
#include "app/onboarding/views/indicator_notifier.h"
#include "app/onboarding/views/lesson_bar.h"
#include "app/onboarding/views/onboarding_view.h"
#include "app/onboarding/views/window_onboarding_controller.h"
#include "app/debug/debug_panel.h"
#include "app/settings/views/pages/extension_trust.h"
#include "app/settings/views/pages/menu_bar_view.h"
#include "app/state/model_summary.h"
#include "app/settings/views/pages/system_settings.h"
#include "app/app/quit_controller.h"
#include "app/app/quit_source.h"
#include "app/app/relaunch.h"
#include "app/app/running_instance.h"
#include "app/app/settings_url_service.h"
#include "app/app/settings_window_setup.h"
#include "app/app/tab_caption_controller.h"
#include "app/app/tab_captions_switch.h"
#include "app/app/version_summary.h"
#include "app/app/vocabulary_service.h"
#include "app/app/vocabulary_sync_slot.h"
#include "app/bridge/installation/input_method_control.h"
#include "app/bridge/tamsel_input_client.h"
#include "app/bridge/tamsel_ipc_server.h"
#include "app/capture/audio_engine.h"
#include "app/capture/device_catalog.h"
#include "app/capture/hotkey_monitor.h"
#include "app/capture/keyboard_ownership.h"
#include "app/capture/sound_effects.h"
#include "app/capture/sound_pack.h"
#include "app/capture/tap_guard.h"
#include "app/capture/field/focused_field_context.h"
#include "app/coordination/resident_coordinator_adapter.h"
#include "app/reports/dictation_corpus_service.h"
#include "app/settings/views/pages/diagnostics_export.h"
#include "app/reports/dictation_recorder.h"
#include "app/reports/recording_health.h"
#include "app/reports/report_send.h"
#include "app/reports/sent_reports.h"
#include "app/reports/views/dictation_report_window.h"
#include "app/onboarding/app_relaunch.h"
#include "app/onboarding/login_item.h"
#include "app/onboarding/lessons.h"
#include "app/onboarding/setup_report.h"
#include "app/reports/usage_stats.h"
#include "app/runtime/tamsel_runtime.h"
#include "app/settings/settings_navigator.h"
#include "app/settings/synced_settings.h"
#include "app/settings/views/match_text.h"
#include "app/state/app_state.h"
#include "app/state/input_method_status.h"
#include "app/state/permission_reads.h"
#include "app/views/kit/application_icon.h"
#include "app/views/kit/palette.h"
#include "app/vocabulary/corrections/taught_word_file.h"
#include "app/vocabulary/vocabulary_quick_add.h"
#include "app/vocabulary/voice/vocabulary_primer.h"
#include "app/windows/application_windows.h"
#include "common/app_group_defaults.h"
#include "common/bundle_info.h"
#include "common/keychain/keychain_store.h"
#include "common/tamsel_identity.h"
#include "common/redact.h"
#include "common/tamsel_log.h"
#include "engine/adapter/correction_store.h"
#include "engine/adapter/engine_settings.h"
#include "engine/adapter/transcription_service.h"
#include "engine/adapter/qwen_engine.h"
#include "platform/http/http_client.h"
#include "platform/session/network_monitor.h"
#include "engine/streaming/model_gate.h"
#include "platform/async/main_actor.h"
#include "platform/async/serial_queue.h"
#include "platform/async/task.h"
#include "platform/audio_device/audio_backend_choice.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/audio_output/output_volume.h"
#include "platform/audio_output/pulse_audio_output.h"
#include "platform/cloud_kv/cloud_kv_factory.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/ibus_desktop.h"
#include "platform/keychain/keychain.h"
#include "platform/os/app_group.h"
#include "platform/os/logger.h"
#include "platform/os/peer_identity.h"
#include "platform/os/fatal_signals.h"
#include "platform/os/termination_signals.h"
#include "platform/os/user_folders.h"
#include "platform/session/login_item.h"
#include "platform/session/distributed_notification_center_dbus.h"
#include "platform/session/notification_center.h"
#include "platform/session/session_bus.h"
#include "platform/session/session_logout.h"
#include "platform/session/software_updater.h"
#include "platform/session/user_notifications_dbus.h"
#include "platform/sim/sim_desk_paths.h"
#include "platform/ui/activation_token.h"
#include "platform/ui/frame_ticker.h"
#include "platform/ui/layer_shell.h"
#include "platform/ui/ui_application.h"

namespace tamsel::app {

namespace {

using platform::async::Async;
namespace fs = std::filesystem;

void textLog(std::string_view line) { common::TamselLog::write("APP", line); }

// "Tamsel Player" from the tray or the main window: this program's player mode, beside this instance.
void openPlayer() {
  const auto program = startedProgramPath();
  if (!program) return textLog("PLAYER: the program's path cannot be read");
  if (auto started = startPlayerMode(*program); !started) textLog("PLAYER: could not start the player: " + started.error());
}

// With the personal vocabulary switched on (read for every dictation), a dictation starts from the
// voiced history of its languages' vocabulary words. Unset without a data folder or container.
std::function<std::optional<engine::LivePrimer>(std::span<const engine::ASRLanguage>)> vocabularyPrimerSource(
    std::shared_ptr<platform::UserDefaults> defaults) {
  const auto root = vocabulary::VocabularyVoice::defaultRoot();
  const auto container = platform::appGroupContainer(common::tamselAppGroupID());
  if (!root || !container) return {};
  const bool keepWords = common::TamselIdentity::isCanary();
  const auto log = [](const std::string& line) { textLog(line); };
  auto words = std::make_shared<const engine::vocabulary::DictationVocabulary>(engine::vocabulary::DictationVocabulary::Environment{
      .container = *container, .voiceRoot = *root, .log = log, .now = [] { return std::chrono::system_clock::now(); },
      .keepWordsInLog = keepWords});
  auto store = std::make_shared<const vocabulary::VocabularyVoice>(
      vocabulary::VocabularyVoice::Environment{.root = *root, .log = log, .keepWordsInLog = keepWords});
  return [defaults = std::move(defaults), words, store](std::span<const engine::ASRLanguage> languages) {
    return engine::adapter::QwenEngineSettings::personalVocabularyEnabled(defaults.get())
               ? vocabulary::vocabularyPrimer(*words, *store, languages)
               : std::nullopt;
  };
}

const char* environmentValue(const char* name) { return std::getenv(name); }

// The bundled data beside the program (bin/../share/tamsel): the symbol font, the acknowledgements.
fs::path bundledShareFolder() {
  return startedProgramPath().value_or(fs::path()).parent_path().parent_path() / "share" / "tamsel";
}

// Says why the program cannot go on, in the log and on standard error.
int refuse(int status, const std::string& why) {
  textLog("LAUNCH: " + why);
  std::cerr << "Tamsel: " << why << "\n";
  return status;
}

// Every way out of the application: the threads already started (the desktop link, the defaults
// watcher, the pool) still run, and tearing the process's static objects down under them crashes
// now and then, so the process ends without that teardown once the standard streams are flushed.
[[noreturn]] void leave(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

// Everything the application builds once; it lives as long as the process (threads of the desktop,
// the audio and the link may still run while the program leaves).
struct Application {
  std::vector<std::string> arguments;
  // This session's instance (none without a session bus, or beside a program of other folders that
  // holds the bus name): its connection carries the program's bus entries.
  std::unique_ptr<RunningInstance> instance;
  std::shared_ptr<platform::UserDefaults> standard;
  platform::async::MainActor& main = platform::async::MainActor::shared();
  // The Qt loop that runs the main actor; made before any window.
  std::unique_ptr<platform::ui::UiApplication> ui;
  platform::session::NotificationCenter center;
  platform::desktop::Desktop desktop;
  platform::AudioDevices audio;
  std::unique_ptr<platform::AudioOutput> output;
  std::unique_ptr<capture::DeviceCatalog> catalog;
  // What the dictation coordinator borrows from the program.
  std::unique_ptr<platform::OutputVolume> volume;
  std::unique_ptr<capture::SoundEffects> soundEffects;
  std::unique_ptr<field::AXContext> ax;
  std::unique_ptr<reports::RecordingHealth> recordingHealth;
  // The corpus service's network: its uploads and the metered path.
  std::unique_ptr<platform::HttpClient> corpusClient;
  std::unique_ptr<platform::HttpClient> reportClient;
  std::unique_ptr<SentReports> sentReports;
  std::unique_ptr<platform::session::NetworkMonitor> networkMonitor;
  std::unique_ptr<reports::DictationCorpusService> corpus;
  std::unique_ptr<reports::DictationRecorder> recorder;
  std::unique_ptr<ProgramSurroundings> surroundings;
  std::shared_ptr<bridge::installation::InputMethodInstaller> installer;
  std::optional<fs::path> installedIMEURL;
  std::shared_ptr<bridge::installation::InputMethodControl> inputMethod;
  std::shared_ptr<bridge::TamselIPCServer> server;
  std::unique_ptr<UsageStatsFile> usage;
  // Made once the cloud store is, before the runtime that attaches it.
  std::unique_ptr<LinkServiceAdapter> linkService;
  platform::Logger runtimeLog{"org.tamsel", "Runtime"};
  TamselRuntime* runtime = nullptr;
  SettingsNavigator navigator;
  // The windows, the tray item and the menu commands; the settings window is the state's pages opener.
  std::unique_ptr<windows::ApplicationWindows> userInterface;
  // Made before the coordinator, which reports every gesture to them.
  std::unique_ptr<Lessons> lessons;
  // The notices beside the caret, in the pill's bubble.
  std::unique_ptr<onboarding_views::IndicatorNotifier> notifier;
  // Setup opens inside the main window.
  std::unique_ptr<onboarding_views::WindowOnboardingController> onboarding;
  std::unique_ptr<onboarding_views::ControlSetupInputMethod> setupInputMethod;
  // The settings' and the setup's restart: this program again once this process has gone.
  ScheduledAppRelaunch setupRelaunch{{.program = [] { return startedProgramPath(); },
                                      .schedule = startRelaunchAfterExit,
                                      .log = textLog,
                                      .quit = [this] { quit->requestQuit("relaunch"); }}};
  // Launch at login: the XDG autostart entry (a twin that refuses without a configuration folder).
  std::unique_ptr<platform::session::LoginItem> setupLoginItem = makeLoginItem();
  std::unique_ptr<InputMethodSetupReport> setupReport;
  // True exactly while the setup's key step listens (main thread).
  bool setupHearing = false;
  std::unique_ptr<platform::session::DBusUserNotifications> userNotifications;
  std::unique_ptr<ModelReadyNotification> modelReady;
  platform::session::NullSoftwareUpdater updater;
  std::unique_ptr<platform::keychain::Keychain> keychain;
  std::unique_ptr<common::KeychainStore> keychainStore;
  std::unique_ptr<DesktopPermissionReads> permissionReads;
  std::unique_ptr<ControlInputMethodStatus> inputMethodStatus;
  // The process's cloud store, and the settings that follow the user through it (none when the
  // app-group suite cannot be opened: they stay local).
  std::shared_ptr<platform::CloudKeyValueStore> cloud;
  std::shared_ptr<SyncedSettings> synced;
  // The caret-side pill and the parked overlay, which the state drives.
  std::unique_ptr<field::FrontmostApplication> indicatorFrontmost;
  // A Wayland compositor's overlay layer, where the pill shows there (none elsewhere, and on GNOME).
  std::unique_ptr<platform::ui::LayerShell> layerShell;
  std::unique_ptr<indicator::IndicatorDesktop> indicatorDesktop;
  std::unique_ptr<indicator::DictationIndicatorController> dictationIndicator;
  std::unique_ptr<indicator::ParkedDictationOverlayController> parkedOverlay;
  std::shared_ptr<AppState> state;
  // The coordinator as the program made it, for what the runtime's interface does not carry.
  std::weak_ptr<coordination::ResidentDictationCoordinator> coordinator;
  std::unique_ptr<ApplicationActivation> activation;
  std::unique_ptr<QuitController> quit;
  // Canary builds: this user's scripts ask for view images and probe files through it.
  std::unique_ptr<platform::session::DBusDistributedNotificationCenter> distributedNotifications;
  std::unique_ptr<snapshots::SettingsSnapshot> snapshotHook;
  std::unique_ptr<indicator::IndicatorPlacement> snapshotPlacement;
  // The main window's content as each opening builds it (the scratchpad probe builds one too).
  std::function<QWidget*(AppState&)> overviewBuild;
  std::function<QWidget*(AppState&, platform::session::SoftwareUpdater&)> snapshotSettingsBuild;
  std::function<QWidget*(AppState&, const WordSnapshotRequest&)> snapshotWordBuild;
  std::function<QWidget*(AppState&, const SetupRequest&, std::function<void()>)> setupViewBuild;
  std::function<QWidget*(AppState&)> menuBuild;
  // Launched with "--l10n-capture DIR" (canary builds): the tour's folder and the views it draws.
  std::optional<fs::path> captureDir;
  std::unique_ptr<snapshots::L10nCapture::TourViews> tourViews;
  // The vocabulary synchronisation, made on its first use (the launch or a finished dictation).
  std::unique_ptr<VocabularySyncSlot> vocabularySync;
  // Quick add: the document it edits, the frontmost selection's reader and the entry (none without
  // a data folder or an app-group container).
  std::unique_ptr<engine::vocabulary::DictationVocabulary> quickAddWords;
  std::unique_ptr<field::AXGeometry> selectionGeometry;
  std::unique_ptr<vocabulary::VocabularyQuickAdd> quickAdd;
  std::unique_ptr<platform::session::TextService> vocabularyService;
  // The settings window's take store and the deep links' entry on the same bus name.
  std::unique_ptr<vocabulary::VocabularyVoice> settingsVoice;
  // The corrections page's taught words and the service its enrollment hears through.
  std::unique_ptr<corrections::TaughtWordFile> taughtWords;
  std::unique_ptr<engine::adapter::TranscriptionService> transcription;
  std::unique_ptr<platform::session::TextService> settingsURLService;
  // The browser-tab caption server's owner and its extension trust, made only when its developer
  // switch is on.
  std::unique_ptr<settings_pages::ExtensionTrust> extensionTrust;
  std::unique_ptr<TabCaptionController> tabCaptions;

  TamselRuntime::Collaborators collaborators();
  void buildIndicator();
  void buildQuickAdd();
  void buildSettingsWindow();
  // The diagnostics' sources: this build's version, the input method's setup and report, the log.
  settings_pages::DiagnosticsExport::Sources diagnosticsSources();
  static std::unique_ptr<platform::session::LoginItem> makeLoginItem();
  void openSettingsURL(const std::string& url);
  // Another start of this session handed its launch over: a user's start brings up the main window
  // (setup while unfinished), one with settings links opens those instead; a login start changes nothing.
  void anotherStart(const LaunchRequest& request);
  void buildCoordinatorSurroundings();
  void buildReportWindow();
  void openReportWindow();
  // On the simulated desktop each Scratchpad and the setup's try-it field are also fields of this
  // application there, so the input method types into them as into any other (on X11 the preedit
  // comes from Qt's IBus context).
  template <class View>
  std::function<void(View&)> simFieldBridge() {
    if (!desktop.client) return {};
    return [client = desktop.client, pid = desktop.pid](View& view) {
      new main_window::SimScratchpadBridge(view, client, pid);  // the view owns it
    };
  }
  void build();
  void startCaptureTour();
  void launch();
};

TamselRuntime::Collaborators Application::collaborators() {
  platform::Clock& continuous = platform::Clock::continuous();
  return {
      .main = main,
      .clock = continuous,
      .gate = engine::ModelGate::shared(),
      .notifications = center,
      .makeEngine =
          [this, &continuous]() -> std::shared_ptr<RuntimeEngine> {
            auto environment = engine::adapter::QwenEngine::environmentFor(common::tamselAppGroupID(), continuous,
                                                                            common::TamselIdentity::isCanary());
            // The recorder decides where a dictation is recorded and finishes what the engine opens.
            environment.recordingBase = [this](const std::string& key) { return recorder->base(key); };
            environment.recordingOpened = [this](const std::string& key, const std::string& inference,
                                                 std::shared_ptr<engine::DictationRecording> recording) {
              recorder->opened(key, inference, std::move(recording));
            };
            environment.recordingAbandoned = [this](const std::string& key, bool ended) { recorder->abandon(key, ended); };
            environment.recordingStopped = [this](const std::string& reason) { recordingHealth->stopped(reason); };
            environment.build = reports::DictationRecorder::build(common::BundleInfo::main());
            environment.dictationPrimer = vocabularyPrimerSource(environment.defaults);
            auto speech = std::make_shared<engine::adapter::QwenEngine>(std::move(environment));
            // Each finished dictation's text is counted into the vocabulary, from the main thread;
            // the engine does not wait for it.
            engine::adapter::QwenEngine::FinalTextHook hook = [this](const std::string& text) {
              main.queue().async([this, text] {
                if (auto sync = vocabularySync->get()) sync->recordDictation(text);
              });
            };
            platform::async::detached([speech, hook]() -> Async<void> { co_await speech->setFinalTextHook(hook); });
            return std::make_shared<QwenRuntimeEngine>(std::move(speech));
          },
      .recordUsage =
          [this](std::string_view text, double seconds) {
            if (usage) usage->record(text, seconds);
          },
      .linkService = [this]() -> LinkService& { return *linkService; },
      .makeAudioEngine =
          [this] {
            return std::make_shared<capture::AudioEngine>(*catalog, *output, textLog, platform::Clock::monotonic());
          },
      .makeInputClient = [this]() -> std::shared_ptr<bridge::TextPresentation> {
        return std::make_shared<bridge::TamselInputClient>(server);
      },
      .makeHotkeyMonitor =
          [this] {
            return capture::HotkeyMonitor::make(
                {*desktop.eventTaps, capture::KeyboardOwnership::shared(),
                 capture::TapGuard::Setup{platform::Clock::monotonic(), main.executor(), *desktop.accessibility, center,
                                          capture::HotkeyLog::standard(), startedProgramPath().value_or(fs::path())},
                 common::appGroupDefaults(), [this] {
                   if (quickAdd) quickAdd->addSelection();
                 }});
          },
      .openDefaults =
          [this] {
            auto suite = common::appGroupDefaults();
            return suite ? suite : standard;
          },
      // The resident dictation coordinator, the socket server's delegate, serves the runtime's commands.
      .makeCoordinator = [this](CoordinatorParts parts) -> std::shared_ptr<ResidentCoordinator> {
        auto made = dictationCoordinatorFactory(*surroundings)(std::move(parts));
        server->setDelegate(made);
        coordinator = made;
        return std::make_shared<coordination::ResidentCoordinatorAdapter>(std::move(made));
      },
      .observeInputMethodState = [this] { inputMethod->observeInputMethodState(); },
      .containerFolder = []() -> std::optional<fs::path> {
        auto container = platform::appGroupContainer(common::tamselAppGroupID());
        if (!container) return std::nullopt;
        return *container;
      },
      .textLog = textLog,
      .log =
          [this](TamselRuntime::LogLevel level, std::string_view message) {
            if (level == TamselRuntime::LogLevel::info) runtimeLog.info(message);
            else if (level == TamselRuntime::LogLevel::error) runtimeLog.error(message);
            else runtimeLog.fault(message);
          },
  };
}

void Application::buildIndicator() {
  indicatorFrontmost = std::make_unique<field::FrontmostApplication>(*desktop.workspace,
                                                                     platform::session::deliverOn(main.queue()));
  indicator::PanelSurface pillSurface;
  if (desktop.kind == platform::desktop::DesktopKind::wayland) {
    // A compositor places windows where it likes: the pill goes on its overlay layer, or, where it
    // has none (GNOME), is not shown (the field's preedit and the tray item show the dictation).
    auto connected = platform::ui::LayerShell::connect();
    if (connected) {
      layerShell = std::move(*connected);
      pillSurface = {indicator::PanelSurface::Kind::overlayLayer, layerShell.get()};
      indicatorDesktop = std::make_unique<indicator::WaylandIndicatorDesktop>(
          [shell = layerShell.get()] { return shell->outputs(); }, *desktop.workspace, *indicatorFrontmost);
    } else {
      pillSurface.kind = indicator::PanelSurface::Kind::none;
      platform::Logger("org.tamsel", "Indicator").info("the pill is not shown on this desktop: " + connected.error());
    }
  }
  if (!indicatorDesktop)
    indicatorDesktop = std::make_unique<indicator::WorkspaceIndicatorDesktop>(*desktop.workspace, *indicatorFrontmost);
  const bool canary = common::TamselIdentity::isCanary();
  auto log = [](const std::string& line) { textLog(line); };
  dictationIndicator = std::make_unique<indicator::DictationIndicatorController>(indicator::DictationIndicatorController::Environment{
      .clock = platform::Clock::continuous(),
      .queue = main.queue(),
      .desktop = *indicatorDesktop,
      .pillEnabled = [canary] { return indicator::indicatorPillEnabled(common::appGroupDefaults().get(), canary); },
      .fieldRingEnabled = [] { return indicator::indicatorFieldRingEnabled(common::appGroupDefaults().get()); },
      .displayAccessibility = indicator::desktopDisplayAccessibility,
      .isCanary = canary,
      .ownProcess = desktop.pid,
      .log = log,
      .frameInterval = platform::ui::FrameTicker::screenInterval(),
      .pillSurface = pillSurface});
  parkedOverlay = std::make_unique<indicator::ParkedDictationOverlayController>(indicator::ParkedDictationOverlayController::Environment{
      .desktop = *indicatorDesktop,
      .applicationIcon = [this](std::int32_t pid) { return indicator::themeIconOfProcess(*desktop.workspace, pid); },
      .log = log});
}

// The report window's flow: the report folder and the preview, the report service with the sent
// list, playback on the program's output, and the vocabulary the words pane adds to.
void Application::buildReportWindow() {
  const auto data = platform::userDataFolder();
  if (!data) return;
  const auto folders = reports::DictationRecorder::Folders::under(*data, common::TamselIdentity::supportFolderName());
  reportClient = std::make_unique<platform::HttpClient>(platform::Clock::monotonic());
  sentReports = std::make_unique<SentReports>(SentReports::url(*data, common::TamselIdentity::supportFolderName()));
  reports_views::DictationReportWindow::shared().configure({
      .center = center,
      .main = main,
      .output = *output,
      .clock = platform::Clock::monotonic(),
      .sources = {.reportFolder = folders.reportDirectory,
                  .previewFolder = [] { return DictationReports::previewFolder(); },
                  .logFile = common::TamselLog::path(),
                  .service = DictationReports::ReportService::standard(),
                  .client = *reportClient,
                  .sent = *sentReports,
                  .textLog = textLog,
                  .spellings = [this] { return quickAddWords ? quickAddWords->allSpellings() : std::vector<std::string>{}; },
                  .addWord =
                      [this](std::string word) {
                        if (quickAddWords) quickAddWords->add({std::move(word)});
                      }},
      .draw = {}});
}

void Application::openReportWindow() {
  if (state) reports_views::DictationReportWindow::shared().present(*state);
}

void Application::buildQuickAdd() {
  const auto root = vocabulary::VocabularyVoice::defaultRoot();
  const auto container = platform::appGroupContainer(common::tamselAppGroupID());
  if (!root || !container) return;
  const bool keepWords = common::TamselIdentity::isCanary();
  const auto log = [](const std::string& line) { textLog(line); };
  quickAddWords = std::make_unique<engine::vocabulary::DictationVocabulary>(engine::vocabulary::DictationVocabulary::Environment{
      .container = *container, .voiceRoot = *root, .log = log, .now = [] { return std::chrono::system_clock::now(); },
      .keepWordsInLog = keepWords});
  selectionGeometry = std::make_unique<field::AXGeometry>(*desktop.accessibility, *desktop.workspace, *indicatorFrontmost,
                                                          platform::Clock::monotonic(), field::FieldLog::standard());
  // No clone is offered: the program has no voice-clone job yet.
  quickAdd = std::make_unique<vocabulary::VocabularyQuickAdd>(vocabulary::VocabularyQuickAdd::Environment{
      .vocabulary = *quickAddWords,
      .log = log,
      .redact = [keepWords](std::string_view word) { return common::redact(word, keepWords); },
      .selection = [this] { return selectionGeometry->axFrontmostSelection(); },
      .cloneOffered = {},
      .clone = {},
      .navigator = navigator,
      .pages = userInterface->pages(),
      .main = main.executor()});
}

// The dictation recorder's folders under this user's data folder (none without one).
reports::DictationRecorder::Folders recordingFolders() {
  const auto data = platform::userDataFolder();
  return data ? reports::DictationRecorder::Folders::under(*data, common::TamselIdentity::supportFolderName())
              : reports::DictationRecorder::Folders{};
}

void Application::buildSettingsWindow() {
  const bool keepWords = common::TamselIdentity::isCanary();
  if (auto root = vocabulary::VocabularyVoice::defaultRoot(); root && quickAddWords) {
    settingsVoice = std::make_unique<vocabulary::VocabularyVoice>(vocabulary::VocabularyVoice::Environment{
        .root = *root, .log = [](const std::string& line) { textLog(line); }, .keepWordsInLog = keepWords});
  }
  taughtWords = std::make_unique<corrections::TaughtWordFile>(engine::adapter::CorrectionStore::baseURL(),
                                                               [](const std::string& line) { textLog(line); });
  transcription = std::make_unique<engine::adapter::TranscriptionService>([]() -> engine::adapter::QwenEngine* {
    auto* engine = TamselRuntime::engine();
    return engine ? engine->speechEngine() : nullptr;
  });
  const auto diagnostics = diagnosticsSources();
  SettingsWindowSetup settingsSetup{.main = main.queue(),
                                                           .clock = platform::Clock::continuous(),
                                                           .textLog = textLog,
                                                           .navigator = navigator,
                                                           .pages = userInterface->pages(),
                                                           .words = quickAddWords.get(),
                                                           .voice = settingsVoice.get(),
                                                           .appGroup = common::appGroupDefaults(),
                                                           .synced = [this] { return synced; },
                                                           .output = *output,
                                                           .effects = *soundEffects,
                                                           .catalog = *catalog,
                                                           .audioEngine =
                                                               [this]() -> std::shared_ptr<capture::AudioEngine> {
                                                                 const auto made = coordinator.lock();
                                                                 return made ? made->audioEngine() : nullptr;
                                                               },
                                                           .speechEngine = []() -> engine::adapter::QwenEngine* {
                                                             auto* engine = TamselRuntime::engine();
                                                             return engine ? engine->speechEngine() : nullptr;
                                                           },
                                                           .taughtWords = *taughtWords,
                                                           .transcription = *transcription,
                                                           .shareFolder = bundledShareFolder(),
                                                           .canary = common::TamselIdentity::isCanary(),
                                                           .reportPackActivity =
                                                               [this](std::optional<engine::adapter::PackActivity> activity) {
                                                                 if (runtime)
                                                                   runtime->eventSink()({TamselResidentCoordinatorEvent::PackActivityReport{
                                                                       std::move(activity)}});
                                                               },
                                                           .services = {.loginItem = setupLoginItem.get(),
                                                                        .relaunch = &setupRelaunch,
                                                                        .standard = standard.get(),
                                                                        .center = &center,
                                                                        .openReportWindow = [this] { openReportWindow(); },
                                                                        .ensureIMERegistered =
                                                                            [this](bool allowForce) { return inputMethod->ensureIMERegistered(allowForce); },
                                                                        .version = diagnostics.version,
                                                                        .build = diagnostics.build,
                                                                        .lastSetupResult = [this] { return inputMethod->lastSetupResult(); },
                                                                        .inputMethodReport = diagnostics.inputMethodReport,
                                                                        .recordings = recordingFolders().directory,
                                                                        .clearRecordings =
                                                                            [this] {
                                                                              if (recorder) (void)recorder->clear();
                                                                            },
                                                                        .countRecordings = [this] { return recorder ? recorder->count() : 0; },
                                                                        .deleteAllRecordings =
                                                                            [this] {
                                                                              if (recorder) recorder->deleteAll();
                                                                            },
                                                                        .linkView = [this](QWidget* parent) -> QWidget* {
                                                                          // Without the speech engine there is no service: the view shows it stopped.
                                                                          if (linkService && linkService->service()) {
                                                                            return new link_views::MacLinkSettingsView(linkService->service(), parent);
                                                                          }
                                                                          return new link_views::MacLinkSettingsView(link::LinkState{}, parent);
                                                                        }}};
  userInterface->setSettingsBuilder(settingsWindowBuilder(settingsSetup));
  // The canary hook's settings page: the same window, drawn off screen.
  settingsSetup.snapshot = true;
  snapshotWordBuild = wordSnapshotBuilder(settingsSetup);
  snapshotSettingsBuild = settingsWindowBuilder(std::move(settingsSetup));
}

settings_pages::DiagnosticsExport::Sources Application::diagnosticsSources() {
  const auto& bundle = common::BundleInfo::main();
  return {.version = bundle.value("CFBundleShortVersionString"),
          .build = bundle.value("CFBundleVersion"),
          .machine = [] { return settings_pages::MachineFacts::read(); },
          .lastSetupResult = [this]() -> std::optional<std::string> {
            const auto& last = inputMethod->lastSetupResult();
            return last ? std::optional(last->userText()) : std::nullopt;
          },
          .inputMethodReport = [this] { return inputMethod->inputMethodReport(); },
          .installerLog = "/var/log/dpkg.log",
          .package = "tamsel",
          .log = common::TamselLog::path()};
}

std::unique_ptr<platform::session::LoginItem> Application::makeLoginItem() {
  const auto folder = platform::session::XdgLoginItem::autostartFolder();
  const auto program = startedProgramPath();
  if (folder && program)
    return std::make_unique<platform::session::XdgLoginItem>(*folder, common::TamselIdentity::idPrefix(), *program);
  auto refusing = std::make_unique<platform::session::RecordingLoginItem>();
  refusing->failure = "this session has no configuration folder for autostart entries";
  return refusing;
}

void Application::openSettingsURL(const std::string& url) {
  (void)openSettingsLink(url, common::TamselIdentity::idPrefix(), navigator, userInterface->pages(), textLog);
}

void Application::buildCoordinatorSurroundings() {
  if (audio.pulse) {
    volume = std::make_unique<platform::PulseOutputVolume>(audio.pulse);
  } else {
    volume = std::make_unique<platform::MemoryOutputVolume>(1.0f);
  }
  const auto bundledPacks = capture::bundledSoundPacksFolder();
  const auto data = platform::userDataFolder();
  const fs::path support = data ? *data / common::TamselIdentity::supportFolderName() : fs::path();
  // The pack choice lives in the app-group suite, where the sound settings write it.
  const auto packChoice = common::appGroupDefaults();
  soundEffects = std::make_unique<capture::SoundEffects>(
      bundledPacks ? capture::SoundPack::loadAll(*bundledPacks) : std::vector<capture::SoundPack>{}, support / "SoundPacks" / "custom",
      packChoice ? *packChoice : *standard, *output,
      capture::SoundEffects::Log{.error = [](std::string_view line) { textLog(line); }, .info = {}});
  ax = std::make_unique<field::AXContext>(*desktop.accessibility, *desktop.workspace, field::FieldLog{});
  recordingHealth = std::make_unique<reports::RecordingHealth>(textLog, main.queue());
  const bool canary = common::TamselIdentity::isCanary();
  auto group = common::appGroupDefaults();
  corpusClient = std::make_unique<platform::HttpClient>(platform::Clock::monotonic());
  networkMonitor = platform::session::makeGioNetworkMonitor();
  const auto folders = data ? reports::DictationRecorder::Folders::under(*data, common::TamselIdentity::supportFolderName())
                            : reports::DictationRecorder::Folders{};
  corpus = std::make_unique<reports::DictationCorpusService>(reports::DictationCorpusService::Environment{
      .main = main.queue(),
      .clock = platform::Clock::continuous(),
      .suite = group ? group : standard,
      .canary = canary,
      .directory = folders.directory,
      .base = reports::DictationCorpusService::standardBase(),
      .caFile = std::nullopt,
      .client = *corpusClient,
      .monitor = *networkMonitor,
      .log = textLog,
      .now = [] { return std::chrono::system_clock::now(); },
      .device = reports::DictationCorpusService::deviceName(),
  });
  recorder = std::make_unique<reports::DictationRecorder>(reports::DictationRecorder::Environment{
      .log = textLog,
      .clock = platform::Clock::monotonic(),
      .main = main.queue(),
      .accessibility = desktop.accessibility.get(),
      .center = &center,
      .health = recordingHealth.get(),
      .folders = folders,
      .recordDictations = [canary] { return reports::DictationRecorder::enabled(common::appGroupDefaults().get(), canary); },
      .corpusOn = [this] { return corpus->isOn(); },
      .corpusSessionClosed = [this] { corpus->sessionClosed(); },
      .observer = {},
  });
  surroundings = std::make_unique<ProgramSurroundings>(ProgramSurroundings{
      .main = main,
      .clock = platform::Clock::continuous(),
      .workspace = *desktop.workspace,
      .accessibility = *desktop.accessibility,
      .ax = *ax,
      .notifications = center,
      .outputVolume = *volume,
      .deviceCatalog = *catalog,
      .server = *server,
      .recorder = *recorder,
      .hotwordStore = engine::adapter::QwenEngineSettings::correctionStoreBaseURL(),
      .cues = soundEffectCues(*soundEffects),
      .inputMethod = inputMethodOf(inputMethod, *server),
      .imeConnected = [this] { return server->channel() != nullptr; },
      .logs = {.text = textLog, .unified = {}},
      .canary = common::TamselIdentity::isCanary(),
      .installedIMEURL = installedIMEURL,
      .ownBundleID = common::TamselIdentity::appBundleID(),
      .setupHearing = [this] { return setupHearing; },
      .lessons = [this](const LessonEvent& event) { lessons->observe(event); },
      .eventTaps = desktop.eventTaps.get(),
      .playbackOutput = output.get(),
  });
}

void Application::build() {
  // The speech engine's lines (its load, the threads it computes on, each finish's stages, "MODS: …")
  // go to the text log beside the program's own.
  engine::adapter::QwenEngineSettings::setLog([](const std::string& line) { textLog(line); });
  const std::string inputMethodID = common::TamselIdentity::inputMethodBundleID();
  platform::Clock& continuous = platform::Clock::continuous();
  if (audio.pulse) {
    output = std::make_unique<platform::PulseAudioOutput>(audio.pulse);
  } else {
    output = std::make_unique<platform::NullAudioOutput>();
  }
  catalog = std::make_unique<capture::DeviceCatalog>(*audio.catalog, center);

  // The input method's installation, and the socket server whose hooks it fills.
  auto data = platform::userDataFolder();
  const fs::path stamp = data ? *data / common::TamselIdentity::supportFolderName() / "input-method.sha256" : fs::path();
  const platform::Installation& own = platform::Installation::current();
  auto installerFor = [&](platform::Installation installation) {
    return std::make_shared<bridge::installation::InputMethodInstaller>(
        bridge::installation::InputMethodInstaller::Environment{std::move(installation), inputMethodID, "TamselInput",
                                                                stamp, &continuous, textLog});
  };
  installer = installerFor(own);
  // The system copy the setup falls back on: the TamselInput of an installed package, when this
  // program is another installation (a build tree beside the package).
  std::shared_ptr<bridge::installation::InputMethodInstaller> systemInstaller;
  if (auto program = platform::desktop::systemInputMethodProgram(inputMethodID)) {
    std::error_code error;
    if (!fs::equivalent(program->parent_path(), own.folder, error)) {
      systemInstaller = installerFor({program->parent_path(), own.team});
    }
  }
  if (auto registry = platform::sim::inputMethodRegistryFolder()) {
    installedIMEURL = platform::sim::descriptorPath(*registry, inputMethodID);
  }
  inputMethod = std::make_shared<bridge::installation::InputMethodControl>(
      bridge::installation::InputMethodControl::Environment{&main, &continuous, desktop.inputSources.get(),
                                                            desktop.workspace.get(), &center, standard, installer,
                                                            systemInstaller, installedIMEURL, inputMethodID,
                                                            startedProgramPath().value_or(fs::path()), textLog});
  auto serverEnvironment = bridge::TamselIPCServer::programEnvironment();
  serverEnvironment.hooks = inputMethod;
  server = bridge::TamselIPCServer::make(serverEnvironment);
  inputMethod->attachServer(server);

  if (auto path = UsageStats::url()) {
    usage = std::make_unique<UsageStatsFile>(*path, center,
                                             [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); },
                                             textLog);
  }
  lessons = std::make_unique<Lessons>(Lessons::Surroundings{
      .standard = *standard,
      .main = main.executor(),
      .clock = continuous,
      .textLog = textLog,
      .openMainWindow = [this](std::string_view reason) { userInterface->openMainWindow(reason); }});
  buildCoordinatorSurroundings();
  cloud = platform::makeCloudKeyValueStore(common::TamselIdentity::supportFolderName(), standard, platform::Clock::monotonic());
  vocabularySync = std::make_unique<VocabularySyncSlot>(cloud);
  linkService = std::make_unique<LinkServiceAdapter>(LinkServiceAdapter::Surroundings{
      .main = main,
      .standard = standard,
      .cloud = cloud,
      .keychain = [this] { return keychain.get(); },
      .abandonRecording = [this](const std::string& key, bool ended) { recorder->abandon(key, ended); },
      .textLog = [](std::string_view line) { textLog(line); }});
  runtime = &TamselRuntime::shared([this] { return collaborators(); });

  // Canary builds do not start the updater.
  if (!common::TamselIdentity::isCanary()) updater.start();
  if (auto state = platform::userStateFolder()) {
    keychain = platform::keychain::makeKeychain(*state, platform::Clock::monotonic(), std::chrono::seconds(1));
    keychainStore = std::make_unique<common::KeychainStore>(*keychain, common::TamselIdentity::appBundleID());
  }
  userNotifications = std::make_unique<platform::session::DBusUserNotifications>(
      platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(1)), "Tamsel");
  modelReady = std::make_unique<ModelReadyNotification>(ModelReadyNotification::Surroundings{
      .notifications = *userNotifications,
      .main = main.executor(),
      .textLog = textLog,
      .openMainWindow = [this](std::string_view reason) { userInterface->openMainWindow(reason); }});
  userInterface = std::make_unique<windows::ApplicationWindows>(windows::ApplicationWindows::Surroundings{
      .main = main.queue(),
      .center = center,
      .clock = platform::Clock::monotonic(),
      .standard = *standard,
      .workspace = desktop.workspace.get(),
      .textLog = textLog,
      .shareFolder = bundledShareFolder(),
      .quit = [this](std::string_view source) { quit->requestQuit(std::string(source)); },
      .openReport = [this] { openReportWindow(); },
      .openPlayer = [] { openPlayer(); },
      .website = TAMSEL_WEBSITE});
  setupInputMethod = std::make_unique<onboarding_views::ControlSetupInputMethod>(*inputMethod);
  setupReport = std::make_unique<InputMethodSetupReport>([this] {
    return state ? settings_pages::DiagnosticsExport::setupReport(*state, diagnosticsSources()) : inputMethod->inputMethodReport();
  });
  setupViewBuild = onboarding_views::setupViewBuilder(
    {.openMainWindow = [this](std::string_view reason) { userInterface->openMainWindow(reason); },
     .textLog = textLog,
     .askToLogOut = []() -> std::expected<void, std::string> {
       auto bus = platform::session::SessionBus::connectToSession(
           platform::Clock::monotonic(), std::chrono::seconds(1));
       if (!bus) return std::unexpected(std::string("no session bus answers"));
       auto asked = platform::session::askSessionManagerToLogOut(*bus);
       if (!asked) return std::unexpected(asked.error().description());
       return {};
     },
     .loginItem = setupLoginItem.get(),
     .setHearing = [this](bool on) { setupHearing = on; },
     .main = main.executor(),
     .openURL = settings_pages::SystemSettings::desktopOpener(),
     .inputMethod = setupInputMethod.get(),
     .relaunch = &setupRelaunch,
     .clock = &continuous,
     .website = TAMSEL_WEBSITE,
     .report = setupReport.get(),
     .modifierFlags = [this] { return desktop.eventTaps->modifierFlags(); },
     .tryFieldBuilt = simFieldBridge<QPlainTextEdit>()});
  overviewBuild = main_window::overviewBuilder({.canary = common::TamselIdentity::isCanary(),
                                                                  .openReport = [this] { openReportWindow(); },
                                                                  .openPlayer = [] { openPlayer(); },
                                                                  .website = TAMSEL_WEBSITE,
                                                                  .health = recordingHealth.get(),
                                                                  .setupView = setupViewBuild,
                                                                  .lessons = onboarding_views::lessonSlots(),
                                                                  .vocabularyCount =
                                                                      [this] {
                                                                        return quickAddWords ? static_cast<int>(quickAddWords->allSpellings().size()) : 0;
                                                                      },
                                                                  .scratchpadBuilt = simFieldBridge<main_window::SealedTextView>()});
  userInterface->setOverviewBuilder(overviewBuild);
  menuBuild = [this](AppState& state) -> QWidget* {
    return new settings_pages::MenuBarView(
        state, {.openMainWindow = [this](std::string_view reason) { userInterface->openMainWindow(reason); },
                .openPlayer = [] { openPlayer(); },
                .quit = [this](std::string_view source) { quit->requestQuit(std::string(source)); },
                .readSummary = [] { return ModelSummary::read(common::appGroupDefaults().get()); },
                .textLog = textLog});
  };
  userInterface->setPanelContent(menuBuild);
  onboarding = std::make_unique<onboarding_views::WindowOnboardingController>(
      [this](std::string_view reason) { userInterface->openMainWindow(reason); });
  // Settings texts highlight the search words on the palette's accent.
  SettingsHighlight::setAccent(views::Ov::accent());
  permissionReads = std::make_unique<DesktopPermissionReads>(*desktop.accessibility, *audio.catalog);
  inputMethodStatus = std::make_unique<ControlInputMethodStatus>(*inputMethod);
  if (auto suite = common::appGroupDefaults()) synced = SyncedSettings::make(suite, std::make_shared<PlatformKeyValueStore>(cloud));
  buildIndicator();
  buildQuickAdd();
  buildSettingsWindow();
  notifier = std::make_unique<onboarding_views::IndicatorNotifier>(center, textLog);
  state = AppState::make({.runtime = runtime->facade(),
                          .main = main,
                          .notifications = center,
                          .clock = continuous,
                          .standardDefaults = standard,
                          .sharedDefaults = common::appGroupDefaults(),
                          .navigator = navigator,
                          .pages = userInterface->pages(),
                          .lessons = *lessons,
                          .modelReadyNotification = *modelReady,
                          .canary = common::TamselIdentity::isCanary(),
                          .catalog = catalog.get(),
                          .usageStats = usage.get(),
                          .bundle = &common::BundleInfo::main(),
                          .keychain = keychainStore.get(),
                          .indicator = dictationIndicator.get(),
                          .parkedOverlay = parkedOverlay.get(),
                          .permissions = permissionReads.get(),
                          .inputMethod = inputMethodStatus.get(),
                          .onboarding = onboarding.get(),
                          .notifier = notifier.get(),
                          .syncedSettings = synced});
  // Launched to capture the screens for translators: nothing more starts (no runtime, no model, no
  // tray item, no snapshot hook); the tour ends the process.
  captureDir = snapshots::L10nCapture::requestedDir(arguments, common::TamselIdentity::isCanary(), fs::current_path());
  if (captureDir) {
    startCaptureTour();
    return;
  }
  // Another machine's choice of languages reaches the state on the main thread; the two other
  // synced settings are read where they are used.
  if (synced) {
    synced->log = textLog;
    synced->onChange = [this, weak = std::weak_ptr<AppState>(state)](SyncedSettings::Key key) {
      if (key != SyncedSettings::Key::languages) return;
      main.queue().async([weak] {
        if (auto held = weak.lock()) held->reloadSyncedLanguages();
      });
    };
    synced->start();
  }
  buildReportWindow();
  // Attaches the state to the runtime; the setup check follows after this turn of the main queue.
  state->beginStartup();
  debug::DebugPanel::shared().showIfEnabled(*state);
  userInterface->start(state, updater);
  // Quick add answers with notices once the tray item exists.
  if (quickAdd) quickAdd->setIndicator(dictationIndicator.get());
  // The desktop bringing this program to the front: the state rechecks the permissions, the
  // coordinator re-reads its preferences.
  activation = std::make_unique<ApplicationActivation>(
      *desktop.workspace, center, platform::session::deliverOn(main.queue()),
      ApplicationActivation::Identity{desktop.pid, common::TamselIdentity::appBundleID()},
      [this] {
        if (auto active = coordinator.lock()) active->applicationDidBecomeActive();
      },
      [this] { return userInterface->anyOrdinaryWindowVisible(); });

  quit = std::make_unique<QuitController>(QuitController::Surroundings{
      .main = main,
      .clock = continuous,
      .log = textLog,
      .takeKeyboardOutOfPlay =
          [this] {
            capture::HotkeyMonitor::tripAllGuards(capture::TapGuard::Reason::terminating);
            runtime->coordinator()->takeKeyboardOutOfPlay();
          },
      .refuseOtherStarts =
          [this] {
            if (instance) instance->refuseLaunches();
          },
      .stopRuntime = [this]() -> Async<bool> {
        auto stopping = runtime->stop();
        const bool quiesced = co_await stopping;
        // After the coordinator has stopped serving; the process ends without teardown.
        server->close();
        co_return quiesced;
      },
      .reply = [this] { ui->quit(); },
      .flushDefaults =
          [this] {
            std::vector<std::string> failures;
            if (auto flushed = standard->flush(); !flushed) failures.push_back(flushed.error().description());
            if (auto suite = common::appGroupDefaults())
              if (auto flushed = suite->flush(); !flushed) failures.push_back(flushed.error().description());
            if (cloud) cloud->flush();  // the cloud store logs a replica it cannot keep
            return failures;
          },
      .hardExit = [] { ::_exit(0); },
  });
  // The last start-up step of a canary build: the snapshot hook.
  if (common::TamselIdentity::isCanary()) {
    distributedNotifications = std::make_unique<platform::session::DBusDistributedNotificationCenter>(
        platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(1)));
    snapshotPlacement = std::make_unique<indicator::IndicatorPlacement>(
        *indicatorDesktop, [] { return indicator::indicatorPillEnabled(common::appGroupDefaults().get(), true); });
    auto producers = snapshots::SettingsSnapshot::probeProducers(*desktop.accessibility, *desktop.workspace);
    producers[snapshots::SnapshotKind::scratchpadProbe] = [this](const snapshots::SnapshotRequest& request,
                                                                 std::function<void()> done) {
      snapshots::ScratchpadProbe::run(
          {.main = main.queue(),
           .clock = platform::Clock::monotonic(),
           .placement = *snapshotPlacement,
           .makeOverview = [this] { return overviewBuild(*state); },
           .previewLesson = [this] { lessons->preview(LessonID::pushToTalk, 0); },
           .stopLesson = [this] { lessons->stop(); },
           .setScratchpadText = [this](const std::string& text) { state->setScratchpadText(text); }},
          request.path, std::move(done));
    };
    producers[snapshots::SnapshotKind::settingsPage] = [this](const snapshots::SnapshotRequest& request,
                                                              std::function<void()> done) {
      snapshots::OffscreenDraw{main.queue(), platform::Clock::monotonic(), textLog}.draw(
          snapshotSettingsBuild(*state, updater), QSize(1100, 9000), request.path, std::move(done));
    };
    producers[snapshots::SnapshotKind::notice] = [](const snapshots::SnapshotRequest& request, std::function<void()> done) {
      indicator::renderNoticePreview(request.notice, request.buttons, request.path.string());
      done();
    };
    producers[snapshots::SnapshotKind::overview] = [this](const snapshots::SnapshotRequest& request,
                                                          std::function<void()> done) {
      const bool lesson = request.lesson.has_value();
      if (lesson) lessons->preview(*request.lesson, request.step);
      snapshots::OffscreenDraw{main.queue(), platform::Clock::monotonic(), textLog}.draw(
          overviewBuild(*state), QSize(640, 426), request.path, [this, lesson, done = std::move(done)] {
            if (lesson) lessons->stop();
            done();
          });
    };
    producers[snapshots::SnapshotKind::indicator] = [this](const snapshots::SnapshotRequest& request,
                                                                   std::function<void()> done) {
      snapshots::IndicatorStrip{main.queue(), platform::Clock::monotonic(),
                                {platform::Clock::continuous(), main.queue(), indicator::desktopDisplayAccessibility,
                                 nullptr, true, [](const std::string& line) { textLog(line); }}}
          .render(request.path, std::move(done));
    };
    producers[snapshots::SnapshotKind::headerPreview] = [](const snapshots::SnapshotRequest& request,
                                                           std::function<void()> done) {
      RuntimeEngine* engine = TamselRuntime::engine();
      (void)snapshots::writeHeaderPreview(request.headerPreview, request.path, engine ? engine->speechEngine() : nullptr);
      done();
    };
    producers[snapshots::SnapshotKind::modsMenu] = [this](const snapshots::SnapshotRequest& request,
                                                          std::function<void()> done) {
      platform::async::spawn(main.queue().executor(), [this, request, done]() -> Async<void> {
        const auto services = modRowServices(main.queue(), textLog);
        auto content = co_await snapshots::loadModMenu(services, request.modsPack);
        snapshots::OffscreenDraw{main.queue(), platform::Clock::monotonic(), textLog}.draw(
            new snapshots::ModMenuSnapshot(std::move(content)), QSize(520, 720), request.path, done);
      });
    };
    producers[snapshots::SnapshotKind::word] = [this](const snapshots::SnapshotRequest& request,
                                                      std::function<void()> done) {
      snapshots::OffscreenDraw{main.queue(), platform::Clock::monotonic(), textLog}.draw(
          snapshotWordBuild(*state, {request.word, request.take, request.confirmRemove}), QSize(560, 520), request.path,
          std::move(done));
    };
    producers[snapshots::SnapshotKind::liveOverview] = [](const snapshots::SnapshotRequest& request,
                                                          std::function<void()> done) {
      snapshots::renderLiveOverview(request.path, textLog);
      done();
    };
    snapshotHook = std::make_unique<snapshots::SettingsSnapshot>(snapshots::SettingsSnapshot::Surroundings{
        .center = *distributedNotifications,
        .main = main.queue(),
        .producers = std::move(producers),
        .textLog = textLog});
    snapshotHook->install();
  }
}

void Application::startCaptureTour() {
  namespace L10n = snapshots::L10nCapture;
  buildReportWindow();  // the report screens' sources
  tourViews = std::make_unique<L10n::TourViews>(L10n::TourViews{
      .onboarding = [this](OnboardingStep step) { return setupViewBuild(*state, SetupRequest::fresh(step), [] {}); },
      .overview = [this] { return overviewBuild(*state); },
      .previewLesson = [this](LessonID lesson, int step) { lessons->preview(lesson, step); },
      .stopLesson = [this] { lessons->stop(); },
      .menu = [this] { return menuBuild(*state); },
      .report = [this](int step) -> QWidget* {
        using reports_views::ReportStep;
        return reports_views::DictationReportWindow::shared().snapshotView(*state, step == 0 ? ReportStep::reproduce : ReportStep::cause);
      },
      .spellings = [this] { return quickAddWords ? quickAddWords->allSpellings() : std::vector<std::string>{}; },
      .word = [this](const std::string& word, bool remove) { return snapshotWordBuild(*state, {word, std::nullopt, remove}); },
      .settings = [this] { return snapshotSettingsBuild(*state, updater); }});
  // The program's texts are its English ones: it ships no translations yet.
  const std::string running = L10n::runningNote({"en"}, {"en"}, desktop.accessibility->isProcessTrusted());
  (void)L10n::runRequested({.main = main.queue(), .clock = platform::Clock::monotonic(), .textLog = textLog}, *captureDir,
                           running, [this] { return L10n::tour(*tourViews, *captureDir); }, [] { ::_exit(0); });
}

void Application::launch() {
  if (captureDir) return;  // the capture tour runs instead
  corpus->start();
  desktop.accessibility->setMessagingTimeout(platform::accessibility::AXElementRef::systemWide(),
                                             TamselApp::accessibilityMessagingTimeout);
  if (installedIMEURL) {
    platform::async::detached([installer = installer, url = *installedIMEURL]() -> Async<void> {
      (void)installer->ensureCurrent(url);
      co_return;
    });
  }
  center.addObserver(std::string(capture::relaunchRequiredNotification), platform::session::deliverOn(main.queue()),
                     [this](const platform::session::Notification&) {
                       quit->relaunchFromDisk(
                           // Once this process has gone: the new one would find this one and hand over to it.
                           [] {
                             if (auto program = startedProgramPath()) (void)startRelaunchAfterExit(::getpid(), *program);
                           },
                           quitSource(std::nullopt));
                     });
  // The session-bus entry of quick add, on the main thread. A command has no selection to stand by:
  // its answer shows where desktop notifications do.
  auto sessionBus = instance ? instance->bus()
                             : platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(1));
  if (quickAdd) {
    auto served = platform::session::TextService::serve(
        sessionBus, vocabularyServiceName(), [this](std::string text) {
          main.queue().async([this, text = std::move(text)] {
            const auto band = indicator::notificationBand(desktop.workspace->screenInfos());
            quickAdd->add(text, band ? std::optional(NoticeAnchor{band->x, band->y, band->width, band->height}) : std::nullopt,
                          "Service");
          });
        });
    if (served) vocabularyService = std::move(*served);
    else textLog("VOCAB: no session-bus entry: " + served.error().description());
  }
  // "Tamsel open URL" from the desktop's scheme handler: the link goes to the main thread.
  if (auto served = platform::session::TextService::serve(sessionBus, settingsURLServiceName(), [this](std::string url) {
        main.queue().async([this, url = std::move(url)] { openSettingsURL(url); });
      })) {
    settingsURLService = std::move(*served);
  } else {
    textLog("SETTINGS WINDOW: no session-bus entry: " + served.error().description());
  }
  runtime->start();
  // Its start-up runs on its own queue; nothing waits for it.
  if (auto sync = vocabularySync->get()) sync->start();
  if (launchTabCaptions(*standard, textLog)) {
    // The trust is made here, its one use: without a keychain or a data folder there is none, and the
    // server stays failed for want of it.
    auto folder = settings_pages::ExtensionTrust::defaultFolder();
    if (keychainStore && folder) {
      extensionTrust = std::make_unique<settings_pages::ExtensionTrust>(settings_pages::ExtensionTrust::Surroundings{
          .keychain = *keychainStore,
          .folder = *folder,
          .textLog = textLog,
          .now = [] { return std::chrono::system_clock::now(); }});
    }
    tabCaptions = std::make_unique<TabCaptionController>(
        standard, main.queue(), platform::Clock::continuous(), runtimeTabCaptionEngine(main.queue()),
        extensionTrust ? std::optional(extensionTabTrust(*extensionTrust)) : std::nullopt,
        extensionTrust ? std::optional(extensionKeyList(*extensionTrust)) : std::nullopt,
        // Into Tamsel's own log, with the rest (`Tamsel logs`).
        [](tab_captions::TabLog::Level, std::string_view line) { textLog("TAB CAPTIONS: " + std::string(line)); });
    tabCaptions->start();
  }
  userInterface->launch();
  // A voice sample recorded before samples had records gets one.
  if (auto root = vocabulary::VocabularyVoice::defaultRoot()) {
    vocabulary::VocabularyVoice({.root = *root, .log = [](const std::string& line) { textLog(line); }})
        .migrateVoiceSample(std::chrono::system_clock::now());
  }
  const LaunchKind kind = launchKind(arguments, environmentValue);
  textLog("LAUNCH: " + kind.kind + " (" + kind.detail + ")");
  if (kind.kind == "user") {
    main.queue().async([this] { center.post(AppState::openMainWindowRequest); });
  }
  for (std::string& url : settingsURLs(arguments, common::TamselIdentity::idPrefix())) {
    platform::async::spawn(main.executor(), [this, url = std::move(url)]() -> Async<void> {
      openSettingsURL(url);
      co_return;
    });
  }
  // The starts that came while this one started were held until now.
  if (instance) {
    instance->setHandler([this](LaunchRequest request) {
      main.queue().async([this, request = std::move(request)] { anotherStart(request); });
    });
  }
}

void Application::anotherStart(const LaunchRequest& request) {
  textLog("INSTANCE: another start (" + request.kind + ") handed its launch over" +
          (request.activationToken.empty() ? "" : " with its activation token"));
  // The window this start brings forward comes with the launcher's leave (a login start brings none).
  if (!request.links.empty() || request.kind == "user") platform::ui::setNextActivationToken(request.activationToken);
  if (!request.links.empty()) {
    for (const std::string& url : request.links) openSettingsURL(url);
  } else if (request.kind == "user") {
    center.post(AppState::openMainWindowRequest);
  }
}

// A plain start's claim on this session's instance, made before anything of the program is taken
// (its sockets, bus entries, log lines, the keyboard). The capture tour takes nothing and claims nothing.
RunningInstance::Claim claimInstance(std::span<const std::string> arguments) {
  if (snapshots::L10nCapture::requestedDir(arguments, common::TamselIdentity::isCanary(), fs::current_path())) return {};
  const LaunchRequest request{launchKind(arguments, environmentValue).kind,
                              settingsURLs(arguments, common::TamselIdentity::idPrefix()),
                              platform::ui::launchActivationToken(environmentValue)};
  const auto folder = [](const std::expected<fs::path, platform::FolderError>& found) {
    return found ? std::optional(*found) : std::nullopt;
  };
  auto bus = platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(2));
  return RunningInstance::claim(std::move(bus),
                                RunningInstance::serviceName(common::TamselIdentity::appBundleID(), folder(platform::userRuntimeFolder()),
                                                             folder(platform::userDataFolder())),
                                request);
}

}  // namespace

int TamselApp::run(std::span<const std::string> arguments) {
  // Before any thread of this program starts, so that every thread inherits the mask.
  platform::blockTerminationSignals();
  auto claim = claimInstance(arguments);
  if (claim.outcome == RunningInstance::Claim::Outcome::handedOver) {
    std::cerr << (launchKind(arguments, environmentValue).kind == "user" ? "Tamsel is already running; showed its window.\n"
                                                                          : "Tamsel is already running.\n");
    // Through leave, never `return`: run is [[noreturn]], and a return from it is undefined (the
    // optimiser may carry on into the start below).
    leave(0);
  }
  if (claim.outcome == RunningInstance::Claim::Outcome::quitting) {
    // Never a second program on the same folders: the user starts again once the other has ended.
    std::cerr << "Tamsel is still quitting; not started (try again in a moment).\n";
    leave(1);
  }
  // A crash leaves its signal, thread and backtrace in the shared log and on standard error.
  platform::installFatalSignalHandlers("APP", common::TamselLog::path());
  platform::async::setTaskErrorSink([](std::string_view line) { common::TamselLog::write("APP", line); });
  auto stores = openProgramStores();
  if (!stores) leave(refuse(stores.error().first, stores.error().second));

  // A report's context starts at the last start: the reports look for a message that begins
  // "APP: starting", and a line's message is what follows its own " APP: ", so the prefix is repeated.
  // It names the desktop backends, the desktop this start runs on and the engine's kernels too.
  const auto desktopKind = platform::desktop::chooseDesktopKind();
  textLog("APP: starting " + common::tamselBuildDescription(common::BundleInfo::main()) + "; " + runSummary(desktopKind));
  if (!claim.instance && !claim.why.empty() && claim.why != "no session bus")
    textLog("INSTANCE: running beside the holder of the bus name: " + claim.why);
  auto* application = new Application();  // never destroyed: see Application
  application->arguments.assign(arguments.begin(), arguments.end());
  application->instance = std::move(claim.instance);
  application->standard = stores->standard;
  auto& main = application->main;
  application->ui = std::make_unique<platform::ui::UiApplication>(main);
  // A resident program: closing its last window (setup, the main window on a desktop without a tray)
  // leaves it running for the dictation key; it ends by Quit or a signal, in order.
  QApplication::setQuitOnLastWindowClosed(false);
  // Every window's icon (the taskbar's, the window switcher's): the theme's, else the package's own.
  QApplication::setWindowIcon(views::applicationIcon());
  auto onMain = [&main](std::function<void()> work) { main.queue().async(std::move(work)); };
  auto desktop = platform::desktop::connectDesktop(
      desktopKind, {common::TamselIdentity::appBundleID(), "Tamsel", true, common::TamselIdentity::inputMethodBundleID()},
      onMain, application->center, platform::Clock::monotonic());
  if (!desktop) leave(refuse(1, "cannot reach the desktop: " + desktop.error().description()));
  application->desktop = std::move(*desktop);
  auto audio = platform::makeAudioDevices(stores->backends.audioInput, platform::Clock::monotonic());
  if (!audio) {
    leave(refuse(1, "no audio input (" + stores->backends.audioInput.text() + "): " + audio.error().description()));
  }
  application->audio = std::move(*audio);
  application->build();

  platform::watchTerminationSignals(onMain, [application](platform::TerminationSignal signal) {
    if (!application->quit) ::_exit(0);  // the capture tour has no orderly shutdown
    application->quit->requestQuit(quitSource(signal));
  });
  // "Launching has finished" is the moment the loop first runs.
  main.queue().async([application] { application->launch(); });
  application->ui->run();
  application->quit->willTerminate();  // both stores written; leaves itself when model work may run
  leave(0);
}

}  // namespace tamsel::app
