#include "app/app/application.h"
#include "common/keychain/program_keys.h"

#include "app/app/model_preparation.h"
#include "engine/vocabulary/vocabulary_folder_move.h"
#include "app/settings/views/rows/model_download_row.h"
#include "platform/desktop/input_method_staging.h"

namespace tamsel::app::startup {

void Application::build() {
  // The speech engine's lines (its load, the threads it computes on, each finish's stages, "MODS: …")
  // go to the text log beside the program's own.
  engine::adapter::QwenEngineSettings::setLog([](const std::string& line) { textLog(line); });
  // Before anything opens a pack: an older start's packs folder moves in, and the settings follow it.
  engine::adapter::QwenEngineSettings::settleFolders(common::appGroupDefaults().get());
  // Before anything opens the vocabulary: an older start's file moves out of the container's "Library".
  if (auto container = platform::appGroupContainer(common::tamselAppGroupID()))
    engine::vocabulary::VocabularyFolderMove::settle(*container, [](const std::string& line) { textLog(line); });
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
  if (auto record = platform::desktop::inputMethodStagingRecord(desktop.kind, inputMethodID,
                                                               [](std::string_view line) { textLog(line); })) {
    installedIMEURL = *record;
  } else {
    textLog("IME RECORD: " + record.error());
  }
  inputMethod = std::make_shared<bridge::installation::InputMethodControl>(
      bridge::installation::InputMethodControl::Environment{&main, &continuous, desktop.inputSources.get(),
                                                            desktop.workspace.get(), &center, standard, installer,
                                                            systemInstaller, installedIMEURL, inputMethodID,
                                                            startedProgramPath().value_or(fs::path()), textLog});
  if (auto folder = bridge::DeliveryJournal::url()) journal = std::make_shared<bridge::DeliveryJournal>(*folder, textLog);
  auto serverEnvironment = bridge::TamselIPCServer::programEnvironment();
  serverEnvironment.hooks = inputMethod;
  serverEnvironment.journal = journal;
  server = bridge::TamselIPCServer::make(serverEnvironment);
  inputMethod->attachServer(server);

  if (auto path = UsageStats::url()) {
    usage = std::make_unique<UsageStatsFile>(*path, center,
                                             [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); },
                                             textLog);
  }
  if (auto path = ScratchpadFile::url()) scratchpad = std::make_unique<ScratchpadFile>(*path, textLog);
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
      .keychain = [this] { return keychain; },
      .abandonRecording = [this](const std::string& key, bool ended) { recorder->abandon(key, ended); },
      .textLog = [](std::string_view line) { textLog(line); }});
  runtime = &TamselRuntime::shared([this] { return collaborators(); });

  // Canary builds do not start the updater.
  if (!common::TamselIdentity::isCanary()) updater.start();
  keychain = common::processKeychain();
  if (keychain) keychainStore = std::make_unique<common::KeychainStore>(*keychain, common::TamselIdentity::appBundleID());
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
     .tryFieldBuilt = simFieldBridge<QPlainTextEdit>(),
     .downloads = [this](AppState& appState) { return &hubDownloads(appState); },
     .chosenModel = [] { return chosenHubModel(common::appGroupDefaults().get()); },
     .chooseFolder = [] { return settings_rows::chooseModelFolder(); }});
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
                                                                  .observeVocabulary =
                                                                      [this](std::function<void()> changed) -> std::function<void()> {
                                                                        if (!quickAddWords) return {};
                                                                        const auto token = quickAddWords->addChangeListener(std::move(changed));
                                                                        return [this, token] { quickAddWords->removeChangeListener(token); };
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
  notifier = std::make_unique<onboarding_views::IndicatorNotifier>(
      center, textLog, onboarding_views::IndicatorNotifier::Caret{.read = [this] { return frontmostCaret(); }, .main = main.executor()});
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
                          .scratchpad = scratchpad.get(),
                          .journal = journal.get(),
                          .bundle = &common::BundleInfo::main(),
                          .keychain = keychainStore.get(),
                          .indicator = dictationIndicator.get(),
                          .parkedOverlay = parkedOverlay.get(),
                          .permissions = permissionReads.get(),
                          .inputMethod = inputMethodStatus.get(),
                          .onboarding = onboarding.get(),
                          .notifier = notifier.get(),
                          .syncedSettings = synced,
                          .keyboardHasFn = desktop.eventTaps && desktop.eventTaps->hasFunctionKey()});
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
  firstRunDownload = std::make_unique<FirstRunDownload>(
      *state, hubDownloads(*state), [] { return chosenHubModel(common::appGroupDefaults().get()); }, textLog);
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

}  // namespace tamsel::app::startup
