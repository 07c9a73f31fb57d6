#include "app/app/settings_window_setup.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include "app/capture/views/audio_section_views.h"
#include "app/capture/device_catalog.h"
#include "app/capture/silent_inputs.h"
#include "app/debug/debug_panel.h"
#include "app/debug/troubleshooting_view.h"
#include "app/diagnostics/audio_diagnostics.h"
#include "app/onboarding/views/lesson_row.h"
#include "app/settings/views/pages/advanced_settings_view.h"
#include "app/settings/views/pages/diagnostics_export.h"
#include "app/settings/views/pages/dictation_recordings_count.h"
#include "app/settings/views/pages/dictation_recordings_settings.h"
#include "app/settings/views/pages/disk_usage.h"
#include "app/settings/views/pages/engine_configuration.h"
#include "app/settings/views/pages/memory_usage.h"
#include "app/settings/views/pages/system_settings.h"
#include "app/settings/views/rows/developer_items.h"
#include "app/settings/views/rows/help_items.h"
#include "app/settings/views/rows/system_items.h"
#include "app/settings/model_download_note.h"
#include "common/tamsel_log.h"
#include "platform/session/file_manager.h"
#include "platform/session/session_bus.h"
#include "app/settings/views/pages/transcription_settings_view.h"
#include "app/settings/views/window/settings_window_view.h"
#include "app/settings/views/rows/audio_items.h"
#include "app/settings/views/rows/language_dictation_items.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/settings/views/rows/mod_choice.h"
#include "app/vocabulary/views/vocabulary_sheets.h"
#include "app/settings/views/rows/model_items.h"
#include "app/app/model_download_activity.h"
#include "app/app/model_preparation.h"
#include "app/app/model_removal.h"
#include "app/settings/hub_settings.h"
#include "platform/http/hub/hub_client.h"
#include "app/settings/views/rows/pack_choice.h"
#include "app/settings/views/rows/pack_row.h"
#include "app/settings/views/rows/settings_model_summary.h"
#include "common/app_group_defaults.h"
#include "engine/adapter/engine_settings.h"
#include "engine/file_transcription/hub_aligner.h"
#include "engine/offline/forced_aligner.h"
#include "engine/packs/registry/pack_registry.h"
#include "platform/http/http_client.h"
#include "app/state/app_state.h"
#include "app/vocabulary/corrections/views/corrections_page.h"
#include "app/vocabulary/enrollment/enrollment_recorder.h"
#include "app/vocabulary/views/voice_sheet_environment.h"
#include "app/vocabulary/voice/clip_player.h"
#include "engine/adapter/qwen_engine.h"
#include "platform/async/task.h"
#include "platform/event_tap/key_names.h"

namespace tamsel::app {
namespace {

using settings_window::SettingsWindowView;

// The developer pages.
settings_window::SheetPages::DeveloperPageBuilder developerPages(AppState& state, const SettingsWindowSetup& setup) {
  return [&state, main = &setup.main, clock = &setup.clock, appGroup = setup.appGroup, &output = setup.output,
          &devices = setup.catalog.devices(), log = setup.textLog, &words = setup.taughtWords,
          &transcription = setup.transcription](DeveloperPage page, QWidget* parent) -> QWidget* {
    switch (page) {
      case DeveloperPage::transcription:
        return new settings_pages::TranscriptionSettingsView(state, {.main = *main, .clock = *clock}, parent);
      case DeveloperPage::advanced:
        return new settings_pages::AdvancedSettingsView(
            state, appGroup.get(),
            {.show = [&state] { debug::DebugPanel::shared().show(state); }, .close = [] { debug::DebugPanel::shared().close(); }},
            parent);
      case DeveloperPage::corrections:
        return corrections::correctionsPage({.preferredLanguage = [&state] { return state.preferredLanguage(); },
                                             .output = output,
                                             .clock = *clock,
                                             .main = main->executor(),
                                             .devices = devices,
                                             .log = [log](const std::string& line) { log(line); },
                                             .store = words,
                                             .transcription = transcription},
                                            parent);
      case DeveloperPage::troubleshooting: {
        auto recorder = enrollment::EnrollmentRecorder::make({.open = enrollment::EnrollmentRecorder::defaultSource(devices),
                                                              .main = main->executor(),
                                                              .log = [log](const std::string& line) { log(line); }});
        auto* view = new debug::TroubleshootingView({.main = main->executor(), .recorder = *recorder}, parent);
        // The recorder lives as long as its page (the view lets go of it in its own destructor first).
        QObject::connect(view, &QObject::destroyed, [recorder] {});
        return view;
      }
    }
    return nullptr;
  };
}

settings_rows::SettingsModelSummary& modelSummary(const SettingsWindowSetup& setup) {
  return settings_rows::SettingsModelSummary::shared(
      {.main = setup.main.executor(), .read = [] { return ModelSummary::read(common::appGroupDefaults().get()); }});
}

// The state's fields the landed builders make items from (the rows follow the rest themselves).
bool listsItems(AppStateField field) {
  switch (field) {
    case AppStateField::availableInputDevices:
    case AppStateField::activeInputDeviceUID:
    case AppStateField::devicePriorityList:
    case AppStateField::hiddenDeviceUIDs:
    case AppStateField::knownDevices:
    case AppStateField::selectedLanguages:
    case AppStateField::activePackID: return true;
    default: return false;
  }
}

engine::MLXPackStore::Network& registryNetwork() {
  static platform::HttpClient client(platform::Clock::monotonic());
  static engine::MLXPackStore::Network network{client, platform::Clock::monotonic(), std::nullopt};
  return network;
}

// A checkpoint folder made a pack and installed (on the pool), then, on the main executor, the model
// choice stored and the pack chosen, which switches the running engine to it: the settings' model
// downloads' prepare. `repo`: the hub's repository the folder is a snapshot of, if any.
platform::async::Async<std::expected<std::string, std::string>> installAndSwitch(std::filesystem::path folder,
                                                                                 std::optional<std::string> repo,
                                                                                 std::weak_ptr<AppState> state,
                                                                                 platform::async::Executor main) {
  auto installing = installModelFolder(std::move(folder), engine::adapter::QwenEngineSettings::packsRoot(),
                                       platform::Clock::monotonic());
  auto installed = co_await std::move(installing);
  if (!installed) co_return std::unexpected(installed.error());
  main.post([state, installed = *installed, repo] {
    auto held = state.lock();
    if (!held) return;
    if (auto suite = common::appGroupDefaults()) {
      if (auto stored = storeModelChoice(*suite, repo); !stored)
        common::TamselLog::write("APP", "MODEL: the model choice was not stored: " + stored.error());
    }
    settings_rows::PackChoice::shared().chooseInstalledPack(installed.pack, *held);
  });
  co_return installedLine(*installed) + " Tamsel switches to it now.";
}

// The aligner's pack made of a downloaded snapshot or a chosen folder; the line the user reads.
platform::async::Async<std::expected<std::string, std::string>> installAligner(std::filesystem::path folder) {
  if (!engine::FileTranscription::HubAligner::isAlignerCheckpoint(folder))
    co_return std::unexpected(folder.string() + " holds no forced aligner (its config.json names another model)");
  auto installing = installAlignerFolder(std::move(folder), engine::adapter::QwenEngineSettings::packsRoot(),
                                         platform::Clock::monotonic());
  auto installed = co_await std::move(installing);
  if (!installed) co_return std::unexpected(installed.error());
  co_return installedLine(*installed) + " File transcriptions time their words with it.";
}

// One fetch through a client of its own, made with the hub settings as they are when it begins (the
// rows may have changed since the last one).
platform::async::Async<std::expected<std::filesystem::path, platform::hub::HubError>> fetchWithSettings(
    platform::HttpClient& http, std::string repo, platform::hub::HubCallbacks callbacks) {
  platform::hub::HubClient hub(http, settingsHubEnvironment(), platform::Clock::monotonic(),
                               modelDownloadOptions(engine::adapter::QwenEngineSettings::packsRoot()));
  auto fetching = hub.fetch(std::move(repo), "main", {}, std::move(callbacks));
  co_return co_await std::move(fetching);
}

}  // namespace

ModelDownloads& modelDownloads(platform::MainQueue& main, AppState& state,
                               const std::function<void(std::optional<engine::adapter::PackActivity>)>& reportActivity) {
  static platform::HttpClient client(platform::Clock::monotonic());
  static const platform::hub::HubCache cache(platform::hub::HubEnvironment::current().cache);
  static ModelDownloads downloads(
      {.main = main.executor(),
       .fetch = [](std::string repo, platform::hub::HubCallbacks callbacks) {
         return fetchWithSettings(client, std::move(repo), std::move(callbacks));
       },
       .cache = cache,
       .prepare = [state = state.weak_from_this(), executor = main.executor()](std::filesystem::path folder) {
         // The hub cache's snapshot folders name their repository.
         std::optional<std::string> repo;
         for (const auto& offer : ModelDownloads::offers())
           if (folder.string().starts_with(cache.repoFolder(offer.repo).string() + "/")) repo = offer.repo;
         return installAndSwitch(std::move(folder), std::move(repo), state, executor);
       },
       .begun = [state = state.weak_from_this()] {
         auto held = state.lock();
         if (!held || held->notifyWhenModelReady()) return;
         held->modelReadyNotification().arm([state](bool granted) {
           if (auto again = state.lock()) again->setNotifyWhenModelReady(granted);
         });
       },
       // The packs made of it go too, but the one Tamsel dictates with.
       .remove = [](const std::string& repo) -> std::expected<void, std::string> {
         const auto suite = common::appGroupDefaults();
         auto removed = removeModelAndPacks(cache, repo, engine::adapter::QwenEngineSettings::packsRoot(), suite.get(), false);
         if (!removed) return std::unexpected(removed.error());
         return {};
       }});
  static const bool reporting = (reportModelDownloadActivity(downloads, reportActivity), true);
  (void)reporting;
  // The player, a process of its own, shows the download's progress under its captions from this note.
  static const bool publishing = [] {
    const auto log = [](const std::string& line) { common::TamselLog::write("APP", line); };
    if (auto note = ModelDownloadNote::defaultPath()) publishModelDownloads(downloads, *note, log);
    else log("MODEL: no folder for the download note: " + note.error());
    return true;
  }();
  (void)publishing;
  return downloads;
}

namespace {

// The forced aligner of file transcriptions, as Settings → Pack and mods offers it: the hub's published
// aligner or a folder of the user's, each made an aligner pack; nothing is chosen or switched.
ModelDownloads& alignerDownloads(platform::MainQueue& main) {
  namespace HubAligner = engine::FileTranscription::HubAligner;
  static platform::HttpClient client(platform::Clock::monotonic());
  static const platform::hub::HubCache cache(platform::hub::HubEnvironment::current().cache);
  const std::filesystem::path own = engine::adapter::QwenEngineSettings::packsRoot() / HubAligner::folderPackName;
  std::error_code error;
  static ModelDownloads downloads(
      {.main = main.executor(),
       .fetch = [](std::string repo, platform::hub::HubCallbacks callbacks) {
         return fetchWithSettings(client, std::move(repo), std::move(callbacks));
       },
       .cache = cache,
       .prepare = [](std::filesystem::path folder) { return installAligner(std::move(folder)); },
       .begun = {},
       .remove = [](const std::string& repo) -> std::expected<void, std::string> {
         auto removed = removeModelAndPacks(cache, repo, engine::adapter::QwenEngineSettings::packsRoot(), nullptr, false);
         if (!removed) return std::unexpected(removed.error());
         return {};
       },
       .offers = std::vector<ModelDownloads::Offer>{{std::string(engine::ForcedAligner::repo), "Qwen3-ForcedAligner-0.6B",
                                                     "Times the words of file transcriptions"}},
       .folderLine = std::filesystem::is_directory(own, error)
                         ? std::optional<std::string>("File transcriptions time their words with the aligner of your folder, " +
                                                      own.string() + ".")
                         : std::nullopt});
  return downloads;
}

}  // namespace

namespace {

std::vector<SettingsWindowView::SectionBuilder> landedSections(const SettingsWindowSetup& setup, AppState& state,
                                                               const std::shared_ptr<capture::SilentInputs>& silent) {
  static const platform::event_tap::USKeyNames keyNames;
  auto audio = std::make_shared<AudioSectionServices>(AudioSectionServices{
      .rows = {.appState = state,
               .selection = MicrophoneSelection::shared(),
               .main = setup.main,
               .clock = setup.clock,
               .textLog = setup.textLog,
               .channels = [&catalog = setup.catalog](const std::string& uid) {
                 auto entry = catalog.entry(uid);
                 return entry ? entry->channels : 0;
               }},
      .silent = {},
      .showSilent = false,
      .setShowSilent = {}});
  capture_views::installAudioViews(*audio, {.effects = setup.effects, .catalog = setup.catalog});
  // The model section: the pack row and the mod row read the signed registry over the process's own client.
  const ModelSectionServices model{
      .options = {.appState = state,
                  .openSuite = [] { return common::appGroupDefaults(); },
                  .packsRoot = engine::adapter::QwenEngineSettings::packsRoot(),
                  .canary = setup.canary,
                  .log = setup.textLog},
      .packRow = {.main = setup.main.executor(),
                  .summary = modelSummary(setup),
                  .registry = settings_rows::PackRow::registryLoad(registryNetwork()),
                  .loadedRegistryPack = [] { return std::optional<std::string>(); },
                  .loadedPackDetails = [] { return std::optional<std::string>(); },
                  .choice = nullptr},
      .modRow = modRowServices(setup.main, setup.textLog),
      .downloads = &modelDownloads(setup.main, state, setup.reportPackActivity),
      .alignerDownloads = &alignerDownloads(setup.main),
      .keptAside = platform::UserDefaults::keptAside(),
      .hub = settings_rows::HubRowServices{
          .openSuite = [] { return common::appGroupDefaults(); }, .keychain = state.keychain(), .log = setup.textLog}};
  const AddWordShortcutRow::Services addWord{.suite = setup.appGroup.get(), .names = keyNames, .keyCode = AddWordShortcutRow::x11KeyCode};
  return {
      {SettingsSectionID::audio,
       [audio, silent](SettingsWindowModel&) {
         // The silent-input watch as it stands now.
         audio->silent = silent->silent();
         audio->showSilent = silent->showSilent();
         audio->setShowSilent = [silent](bool show) { silent->setShowSilent(show); };
         return SettingsItems::audio(*audio);
       }},
      {SettingsSectionID::languages, [&state](SettingsWindowModel&) { return SettingsItems::languages(state); }},
      {SettingsSectionID::dictation,
       [&state, addWord](SettingsWindowModel&) { return SettingsItems::dictation(state, addWord); }},
      {SettingsSectionID::model, [model](SettingsWindowModel&) { return SettingsItems::modelItems(model); }},
      {SettingsSectionID::lessons, [&state](SettingsWindowModel&) { return SettingsItems::lessons(state); },
       [&state](QWidget* parent) -> QWidget* { return new onboarding_views::LessonsProgress(state.lessons(), parent); }},
  };
}

// The file manager shows `path` selected; without one that answers, nothing opens (logged).
// The folder opened by the desktop's handler of folders (xdg-open, or the portal under a sandbox).
void openFolder(const std::filesystem::path& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

// "Show in Files": the item selected in the desktop's file manager (FileManager1), else the folder
// that holds it (the item itself when it is a folder) opened as any folder is.
void revealInFileManager(const std::filesystem::path& path, const std::function<void(std::string_view)>& log) {
  auto bus = platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(1));
  if (bus && platform::session::showItemsInFileManager(*bus, {path})) return;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::is_directory(path, error) ? path : path.parent_path();
  if (log) log("REVEAL: no file manager shows " + path.string() + "; opening " + folder.string());
  openFolder(folder);
}

void openInBrowser(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

// The diagnostics archive's save panel: a file dialog proposing the name in the home folder.
std::optional<std::filesystem::path> chooseArchive(const std::string& proposed) {
  const QString chosen = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Export diagnostics"),
                                                      QDir::home().filePath(QString::fromStdString(proposed)),
                                                      QStringLiteral("Zip archives (*.zip)"));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

settings_pages::DiagnosticsExport::Sources diagnosticsSources(const SettingsWindowServices& services) {
  return {.version = services.version,
          .build = services.build,
          .machine = [] { return settings_pages::MachineFacts::read(); },
          .lastSetupResult = [last = services.lastSetupResult]() -> std::optional<std::string> {
            const auto result = last ? last() : std::nullopt;
            return result ? std::optional(result->userText()) : std::nullopt;
          },
          .inputMethodReport = services.inputMethodReport,
          .installerLog = "/var/log/dpkg.log",
          .package = "tamsel",
          .log = common::TamselLog::path()};
}

// The start-up, privacy, storage, hub, updates, help and developer sections.
std::vector<SettingsWindowView::SectionBuilder> systemSections(const SettingsWindowSetup& setup, AppState& state,
                                                               platform::session::SoftwareUpdater& updater) {
  static platform::HttpClient client(platform::Clock::monotonic());
  static engine::MLXPackStore::Network registry{client, platform::Clock::monotonic(), std::nullopt};
  const SettingsWindowServices& services = setup.services;
  const auto log = setup.textLog;
  const auto reveal = [log](const std::filesystem::path& path) { revealInFileManager(path, log); };
  static platform::session::RecordingLoginItem noLoginItem{"this session has no configuration folder for autostart entries"};
  auto& launch = settings_rows::LaunchAtLogin::shared(
      {.main = setup.main.executor(), .item = services.loginItem ? *services.loginItem : noLoginItem, .log = log});
  const settings_pages::DiskUsage::Locations where{.packsRoot = engine::adapter::QwenEngineSettings::packsRoot(),
                                          .recordings = services.recordings,
                                          .log = common::TamselLog::path().value_or(std::filesystem::path())};
  auto& disk = settings_rows::SettingsDiskState::shared(
      {.main = setup.main.executor(), .measure = [where] { return settings_pages::DiskUsage::measure(where); }});
  static platform::session::NotificationCenter quietCenter;
  static std::shared_ptr<platform::UserDefaults> noStandard;
  platform::session::NotificationCenter& center = services.center ? *services.center : quietCenter;
  // Without the standard store (a setup that names none) the switches read and write the app-group suite.
  if (!services.standard && !noStandard) noStandard = common::appGroupDefaults();
  platform::UserDefaults* standard = services.standard ? services.standard : noStandard.get();
  static std::unique_ptr<views::Appearance> appearance;
  if (!appearance && standard)
    appearance = std::make_unique<views::Appearance>(
        views::Appearance::Surroundings{.standard = *standard, .center = center, .setPolicy = [](bool) {}});
  const auto registryPacks = [load = settings_rows::PackRow::registryLoad(registry)]()
      -> platform::async::Async<std::optional<std::vector<engine::MLXPackStore::Pack>>> {
    auto available = co_await load();
    if (!available) co_return std::nullopt;
    co_return available->packs;
  };
  auto system = std::make_shared<SystemSectionServices>(SystemSectionServices{
      .appState = state,
      .canary = setup.canary,
      .openURL = openInBrowser,
      .website = TAMSEL_WEBSITE,
      .reveal = reveal,
      .launch = launch,
      .appearance = {.appearance = *appearance, .standard = *standard, .center = center,
                     .onMain = platform::session::deliverOn(setup.main)},
      .recordingsRow =
          [&state, main = setup.main.executor(), count = services.countRecordings, deleteAll = services.deleteAllRecordings,
           directory = services.recordings, reveal](QWidget* parent) -> QWidget* {
            auto& counter = settings_pages::DictationRecordingsCount::shared(
                {.main = main, .background = platform::async::Executor::pool(), .count = count, .deleteAll = deleteAll});
            return new settings_pages::DictationRecordingsSettings(state, {.recordings = counter, .directory = directory, .reveal = reveal},
                                                          parent);
          },
      .memory = {.main = setup.main.executor(), .clock = setup.clock, .sample = [] { return settings_pages::MemoryUsage::sample(); }},
      .disk = {.state = disk,
               .main = setup.main.executor(),
               .clock = platform::Clock::monotonic(),
               .packsRoot = where.packsRoot,
               .packInUse = [] { return settings_pages::EngineConfiguration::packURL(common::appGroupDefaults().get()); },
               .registryPacks = registryPacks,
               .recordings = services.recordings,
               .clearRecordings = services.clearRecordings,
               .reveal = reveal,
               .openFolder = openFolder,
               .log = log},
      .packsRoot = where.packsRoot,
      .home = QDir::homePath().toStdString(),
      .linkView = services.linkView,
      .updater = updater,
      .version = services.version,
      .build = services.build});
  auto help = std::make_shared<HelpSectionServices>(HelpSectionServices{
      .appState = state,
      .status = {.main = setup.main.executor(),
                 .openSettings = [log](std::string_view url) { (void)settings_pages::SystemSettings::open(url, settings_pages::SystemSettings::desktopOpener(), log); },
                 .lastInputMethodSetup = services.lastSetupResult},
      .reconnect = {.main = setup.main.executor(),
                    .ensureIMERegistered =
                        [ensure = services.ensureIMERegistered](bool allowForce) -> platform::async::Async<bridge::installation::TamselInputSetupResult> {
                      if (!ensure) co_return bridge::installation::TamselInputSetupResult{};
                      co_return co_await ensure(allowForce);
                    },
                    .log = log},
      .exportDiagnostics =
          [&state, sources = diagnosticsSources(services), log, reveal] {
            settings_pages::DiagnosticsExport::run(state, {.sources = sources,
                                                  .audioDevices = [] { return diagnostics::AudioDiagnostics::dumpAllDevices(); },
                                                  .settings = [] {
                                                    auto suite = common::appGroupDefaults();
                                                    return suite ? suite->dictionaryRepresentation() : platform::DefaultsDictionary{};
                                                  },
                                                  .choose = chooseArchive,
                                                  .reveal = reveal,
                                                  .log = log,
                                                  .stagingRoot = [] { return settings_pages::DiagnosticsExport::privateStagingRoot(); },
                                                  .now = [] { return std::chrono::system_clock::now(); }});
          },
      .openReportWindow = services.openReportWindow,
      .restart = [relaunch = services.relaunch] {
        if (relaunch) relaunch->restart();
      },
      .openURL = openInBrowser,
      .reveal = reveal,
      .website = TAMSEL_WEBSITE,
      .supportAddress = TAMSEL_SUPPORT_ADDRESS,
      .logPath = common::TamselLog::path(),
      .log = log});
  auto developer = std::make_shared<DeveloperSectionServices>(DeveloperSectionServices{
      .appState = state,
      .choice = nullptr,
      .home = QDir::homePath().toStdString(),
      .engine = {.read = [] { return settings_pages::EngineConfiguration::read(common::appGroupDefaults().get()); },
                 .suite = setup.appGroup.get(),
                 .log = {}},
      .recognition = {.suite = setup.appGroup.get(), .canary = setup.canary, .synced = nullptr, .log = log},
      .showDebugPanel = [&state] { debug::DebugPanel::shared().show(state); },
      .closeDebugPanel = [] { debug::DebugPanel::shared().close(); }});
  return {
      {SettingsSectionID::startup, [system](SettingsWindowModel&) { return SettingsItems::startup(*system); }},
      {SettingsSectionID::privacy, [system](SettingsWindowModel&) { return SettingsItems::privacy(*system); }},
      {SettingsSectionID::storage, [system](SettingsWindowModel&) { return SettingsItems::storage(*system); }},
      {SettingsSectionID::hub, [system](SettingsWindowModel&) { return SettingsItems::hub(*system); }},
      {SettingsSectionID::updates, [system](SettingsWindowModel&) { return SettingsItems::updates(*system); }},
      {SettingsSectionID::help, [help](SettingsWindowModel& model) { return SettingsItems::help(*help, model); }},
      {SettingsSectionID::developer, [developer](SettingsWindowModel& model) { return SettingsItems::developerSection(*developer, model); }},
  };
}

// What the speech engine hears in a take, handed back on the main queue.
platform::async::Async<void> hearClip(engine::adapter::QwenEngine* speech, std::vector<float> clip,
                                      std::function<void(std::optional<vocabulary::HeardText>)> done) {
  auto heard = co_await speech->transcribeClipTimed(std::move(clip));
  if (!heard) {
    done(std::nullopt);
    co_return;
  }
  vocabulary::HeardText text{.text = heard->text, .words = {}};
  for (const auto& word : heard->words) text.words.push_back({word.word, word.seconds});
  done(std::move(text));
}

vocabulary::VoiceSheetEnvironment voiceSheets(const SettingsWindowSetup& setup, AppState& state,
                                              std::shared_ptr<vocabulary::ClipPlayer> player) {
  const auto log = [textLog = setup.textLog](const std::string& line) { textLog(line); };
  return {.appState = &state,
          .recorder = {.engine = setup.audioEngine, .clock = setup.clock, .main = setup.main.executor(), .log = log},
          .player = std::move(player),
          .hear = [speechEngine = setup.speechEngine, main = setup.main.executor()](
                      std::vector<float> clip, std::function<void(std::optional<vocabulary::HeardText>)> done) {
            auto* speech = speechEngine ? speechEngine() : nullptr;
            if (speech == nullptr) return false;
            (void)platform::async::spawn(main, hearClip(speech, std::move(clip), std::move(done)));
            return true;
          },
          .log = log,
          .now = {},
          .temporaryFolder = std::nullopt};
}

// In place of the window when the vocabulary's stores could not be opened.
QWidget* noSettingsData() { return new QLabel(QStringLiteral("Settings need a data folder and the app-group container.")); }

// The vocabulary page's model surroundings (setup.words and setup.voice are there).
vocabulary::VocabularyModel::Environment vocabularyPage(const SettingsWindowSetup& setup) {
  return {.vocabulary = *setup.words,
          .voice = *setup.voice,
          .appGroup = setup.appGroup,
          .synced = setup.synced,
          .job = nullptr,
          .downloadModel = {},
          .main = setup.main.executor()};
}

}  // namespace

std::function<QWidget*(AppState&, platform::session::SoftwareUpdater&)> settingsWindowBuilder(SettingsWindowSetup setup) {
  auto player = vocabulary::ClipPlayer::make(
      {.output = setup.output, .clock = setup.clock, .main = setup.main.executor()});
  auto silent = capture::SilentInputs::make(setup.catalog, setup.main.executor(), setup.clock, setup.textLog);
  return [setup = std::move(setup), player, silent](AppState& state, platform::session::SoftwareUpdater& updater) -> QWidget* {
    if (setup.words == nullptr || setup.voice == nullptr) {
      return noSettingsData();
    }
    auto sections = landedSections(setup, state, silent);
    for (auto& section : systemSections(setup, state, updater)) sections.push_back(std::move(section));
    auto* view = new SettingsWindowView(SettingsWindowView::Environment{
        .sections = std::move(sections),
        .vocabulary = vocabularyPage(setup),
        .player = player,
        .navigator = setup.navigator,
        .pages = setup.pages,
        .clock = setup.clock,
        .main = setup.main.executor(),
        .background = platform::async::Executor::pool(),
        .deviceReport = [] { return diagnostics::AudioDiagnostics::dumpAllDevices(); },
        .sheetPages = {.developerPage = developerPages(state, setup), .acknowledgements = setup.shareFolder / "Acknowledgements.txt"},
        .supportAddress = TAMSEL_SUPPORT_ADDRESS,
        .textLog = setup.textLog,
        .canary = setup.canary,
        .snapshot = setup.snapshot,
        .audioSettingsOpen =
            [&state, silent](bool open) {
              state.setAudioSettingsOpen(open);
              if (open) silent->check(state);
            },
        .refresh =
            [summary = &modelSummary(setup), main = setup.main.executor(), log = setup.textLog, loginItem = setup.services.loginItem] {
              summary->refresh();
              if (loginItem) settings_rows::LaunchAtLogin::shared({.main = main, .item = *loginItem, .log = log}).refresh();
            },
        .voiceSheets = voiceSheets(setup, state, player)});
    // What the items are made from changing elsewhere: the list follows.
    QPointer<SettingsWindowView> held = view;
    const auto refresh = [held] {
      if (held) held->refreshList();
    };
    const auto stateToken = state.changes().observe([refresh](AppStateField field) {
      if (listsItems(field)) refresh();
    });
    auto& summary = modelSummary(setup);
    const auto summaryToken = summary.changes().observe([refresh](auto) { refresh(); });
    silent->setChanged(refresh);
    QObject::connect(view, &QObject::destroyed, [&state, &summary, stateToken, summaryToken, silent] {
      state.changes().remove(stateToken);
      summary.changes().remove(summaryToken);
      silent->setChanged({});
    });
    return view;
  };
}

settings_rows::ModRow::Services modRowServices(platform::MainQueue& main, std::function<void(std::string_view)> textLog) {
  return settings_rows::ModChoice::rowServices({.network = registryNetwork(),
                                                 .openSuite = [] { return common::appGroupDefaults(); },
                                                 .modsRoot = engine::adapter::QwenEngineSettings::dictationAdaptersRoot(),
                                                 .log = std::move(textLog)},
                                                main.executor());
}

std::function<QWidget*(AppState&, const WordSnapshotRequest&)> wordSnapshotBuilder(SettingsWindowSetup setup) {
  auto player = vocabulary::ClipPlayer::make({.output = setup.output, .clock = setup.clock, .main = setup.main.executor()});
  return [setup = std::move(setup), player](AppState& state, const WordSnapshotRequest& request) -> QWidget* {
    if (setup.words == nullptr || setup.voice == nullptr) {
      return noSettingsData();
    }
    return new vocabulary::VocabularyWordSnapshot(request.word, request.take, request.confirmRemove, vocabularyPage(setup),
                                                  voiceSheets(setup, state, player));
  };
}

}  // namespace tamsel::app
