#include "app/app/application.h"

namespace tamsel::app::startup {

void Application::buildIndicator() {
  indicatorFrontmost = std::make_unique<field::FrontmostApplication>(*desktop.workspace,
                                                                     platform::session::deliverOn(main.queue()));
  frontmostGeometry = std::make_unique<field::AXGeometry>(*desktop.accessibility, *desktop.workspace, *indicatorFrontmost,
                                                          platform::Clock::monotonic(), field::FieldLog::standard());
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
  sentReports = std::make_unique<SentReports>(SentReports::url(*data, common::TamselIdentity::supportFolderName()), textLog);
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
  firstWord = std::make_unique<vocabulary::VocabularyFirstWord>(vocabulary::VocabularyFirstWord::Environment{
      .vocabulary = *quickAddWords, .appGroup = common::appGroupDefaults(),
      .published = [this] {
        if (synced) synced->published(SyncedSettings::Key::personalVocabulary);
      },
      .log = log});
  // No clone is offered: the program has no voice-clone job yet.
  quickAdd = std::make_unique<vocabulary::VocabularyQuickAdd>(vocabulary::VocabularyQuickAdd::Environment{
      .vocabulary = *quickAddWords,
      .log = log,
      .redact = [keepWords](std::string_view word) { return common::redact(word, keepWords); },
      .selection = [this] { return frontmostGeometry->axFrontmostSelection(); },
      .cloneOffered = {},
      .clone = {},
      .navigator = navigator,
      .pages = userInterface->pages(),
      .main = main.executor(),
      .pointer = [this]() -> std::optional<NoticeAnchor> {
        const auto at = desktop.workspace->mouseLocation();
        return NoticeAnchor{at.x, at.y, 0, 0};
      }});
}

platform::async::Async<std::optional<NoticeAnchor>> Application::frontmostCaret() {
  auto read = frontmostGeometry->axReadFieldGeometry(indicatorFrontmost->processIdentifier());
  const auto geometry = co_await std::move(read);
  if (!geometry || !geometry->onScreen) co_return std::nullopt;
  co_return NoticeAnchor{geometry->caret.x, geometry->caret.y, geometry->caret.width, geometry->caret.height};
}

namespace {

// The dictation recorder's folders under this user's data folder (none without one).
reports::DictationRecorder::Folders recordingFolders() {
  const auto data = platform::userDataFolder();
  return data ? reports::DictationRecorder::Folders::under(*data, common::TamselIdentity::supportFolderName())
              : reports::DictationRecorder::Folders{};
}

}  // namespace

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
                                                           .reportPackActivity = packActivityReport(),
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
  return std::make_unique<platform::session::RecordingLoginItem>("this session has no configuration folder for autostart entries");
}

std::function<void(std::optional<engine::adapter::PackActivity>)> Application::packActivityReport() {
  return [this](std::optional<engine::adapter::PackActivity> activity) {
    if (runtime) runtime->eventSink()({TamselResidentCoordinatorEvent::PackActivityReport{std::move(activity)}});
  };
}

ModelDownloads& Application::hubDownloads(AppState& appState) { return modelDownloads(main.queue(), appState, packActivityReport()); }

void Application::openSettingsURL(const std::string& url) {
  (void)openSettingsLink(url, common::TamselIdentity::idPrefix(), navigator, userInterface->pages(), textLog);
}

}  // namespace tamsel::app::startup
