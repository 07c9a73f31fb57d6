#pragma once
// The application's parts, built once at start-up and kept as long as the process (threads of the
// desktop, the audio and the link may still run while the program leaves): `Application` holds them,
// TamselApp::run makes it over the backends it picked and runs its launch steps on the main loop.
// Its building is split by what it builds: the runtime's collaborators
// (application_collaborators.cpp), the pill, the report window, quick add and the settings window
// (application_views.cpp), the coordinator's surroundings (application_surroundings.cpp), the rest
// of the program with its windows (application_build.cpp) and the launch with the capture tour and
// the other starts' hand-over (application_launch.cpp); the small helpers are application.cpp's.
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
#include "app/app/desktop_appearance.h"
#include "app/app/running_instance.h"
#include "app/app/settings_url_service.h"
#include "app/app/settings_window_setup.h"
#include "app/app/first_run_download.h"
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
#include "app/vocabulary/vocabulary_first_word.h"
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
#include "platform/accessibility/accessibility_switch.h"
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

namespace tamsel::app::startup {

using platform::async::Async;
namespace fs = std::filesystem;

void textLog(std::string_view line);
// "Tamsel Player" from the tray or the main window: this program's player mode, beside this instance.
void openPlayer();
// With the personal vocabulary switched on (read for every dictation), a dictation starts from the
// voiced history of its languages' vocabulary words. Unset without a data folder or container.
std::function<std::optional<engine::LivePrimer>(std::span<const engine::ASRLanguage>)> vocabularyPrimerSource(
    std::shared_ptr<platform::UserDefaults> defaults);
const char* environmentValue(const char* name);
// The bundled data beside the program (bin/../share/tamsel): the symbol font, the acknowledgements.
fs::path bundledShareFolder();
// Says why the program cannot go on, in the log and on standard error.
int refuse(int status, const std::string& why);
// Every way out of the application: the threads already started (the desktop link, the defaults
// watcher, the pool) still run, and tearing the process's static objects down under them crashes
// now and then, so the process ends without that teardown once the standard streams are flushed.
[[noreturn]] void leave(int status);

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
  // On a real desktop: its accessibility on while this program runs (given back at quit).
  std::unique_ptr<platform::accessibility::AccessibilityKeptOn> accessibilityOn;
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
  std::unique_ptr<ScratchpadFile> scratchpad;
  std::shared_ptr<bridge::DeliveryJournal> journal;  // the texts awaiting delivery, beside the Scratchpad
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
  platform::keychain::Keychain* keychain = nullptr;  // the process keychain (common::processKeychain)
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
  // A first start without a model downloads the chosen one from the model hub (made with the state).
  std::unique_ptr<FirstRunDownload> firstRunDownload;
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
  // The frontmost field's caret and selection, where notices and quick add's answers show.
  std::unique_ptr<field::AXGeometry> frontmostGeometry;
  // Quick add: the document it edits and the entry (none without a data folder or an app-group
  // container).
  std::unique_ptr<engine::vocabulary::DictationVocabulary> quickAddWords;
  std::unique_ptr<vocabulary::VocabularyQuickAdd> quickAdd;
  // The windows' light or dark palette, after the desktop's preference.
  std::unique_ptr<DesktopAppearance> desktopAppearance;
  // Turns the vocabulary's use on when its first word is added, by whichever path.
  std::unique_ptr<vocabulary::VocabularyFirstWord> firstWord;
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
  // The caret of the frontmost application's focused field while it lies in one of that
  // application's windows on screen: where a notice about a dictation sits.
  platform::async::Async<std::optional<NoticeAnchor>> frontmostCaret();
  void buildSettingsWindow();
  // The settings' model downloads (modelDownloads) with their activity shown where the runtime's shows.
  ModelDownloads& hubDownloads(AppState& appState);
  std::function<void(std::optional<engine::adapter::PackActivity>)> packActivityReport();
  // The diagnostics' sources: this build's version, the input method's setup and report, the log.
  settings_pages::DiagnosticsExport::Sources diagnosticsSources();
  static std::unique_ptr<platform::session::LoginItem> makeLoginItem();
  void openSettingsURL(const std::string& url);
  // Another start of this session handed its launch over: a user's start brings up the main window
  // (setup while unfinished), one with settings links opens those instead; a login start changes nothing.
  // A command's request to use a pack it installed switches the engine to it (useInstalledPack).
  void anotherStart(const LaunchRequest& request);
  // The pack `name` of the packs root, once it is an installed pack's (installedPackFolder), chosen as
  // a download in the settings chooses it: the model-ready notice armed, then the engine switched.
  void useInstalledPack(const std::string& name);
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

// A plain start's claim on this session's instance, made before anything of the program is taken
// (its sockets, bus entries, log lines, the keyboard). The capture tour takes nothing and claims nothing.
RunningInstance::Claim claimInstance(std::span<const std::string> arguments);

}  // namespace tamsel::app::startup
