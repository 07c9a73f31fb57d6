#include "app/app/application.h"
#include "app/app/model_preparation.h"
#include "app/app/tamsel_app.h"
#include "app/settings/views/rows/pack_choice.h"

namespace tamsel::app::startup {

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
  // The session-bus entry of quick add, on the main thread: its notice stands beside the selection or
  // caret the accessibility tree tells, else beside the pill or at the pointer.
  auto sessionBus = instance ? instance->bus()
                             : platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(1));
  // The windows follow the desktop's light or dark preference from here on.
  desktopAppearance = std::make_unique<DesktopAppearance>(sessionBus, main.executor(), textLog);
  if (quickAdd) {
    auto served = platform::session::TextService::serve(
        sessionBus, vocabularyServiceName(), [this](std::string text) {
          main.queue().async([this, text = std::move(text)]() mutable { quickAdd->addText(std::move(text), "Service"); });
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
  if (request.kind != "command")
    textLog("INSTANCE: another start (" + request.kind + ") handed its launch over" +
            (request.activationToken.empty() ? "" : " with its activation token"));
  if (request.refusal) textLog("INSTANCE: refused part of a request: " + *request.refusal);
  if (!request.installedPack.empty()) useInstalledPack(request.installedPack);
  // The window this start brings forward comes with the launcher's leave (a login start brings none).
  if (!request.links.empty() || request.kind == "user") platform::ui::setNextActivationToken(request.activationToken);
  if (!request.links.empty()) {
    for (const std::string& url : request.links) openSettingsURL(url);
  } else if (request.kind == "user") {
    center.post(AppState::openMainWindowRequest);
  }
}

void Application::useInstalledPack(const std::string& name) {
  auto folder = installedPackFolder(engine::adapter::QwenEngineSettings::packsRoot(), name);
  if (!folder) {
    textLog("INSTANCE: refused to use the pack " + name + ": " + folder.error());
    return;
  }
  textLog("INSTANCE: a command installed the pack " + name + "; switching to it");
  const auto choose = [weak = std::weak_ptr(state), folder = *folder] {
    if (auto held = weak.lock()) settings_rows::PackChoice::shared().chooseInstalledPack(folder, *held);
  };
  // The answer comes before the switch, so that the switch's end finds the notice armed or not.
  if (state->notifyWhenModelReady()) return choose();
  state->modelReadyNotification().arm([weak = std::weak_ptr(state), choose](bool granted) {
    if (auto held = weak.lock()) held->setNotifyWhenModelReady(granted);
    choose();
  });
}

RunningInstance::Claim claimInstance(std::span<const std::string> arguments) {
  if (snapshots::L10nCapture::requestedDir(arguments, common::TamselIdentity::isCanary(), fs::current_path())) return {};
  const LaunchRequest request{launchKind(arguments, environmentValue).kind,
                              settingsURLs(arguments, common::TamselIdentity::idPrefix()),
                              platform::ui::launchActivationToken(environmentValue)};
  auto bus = platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(2));
  return RunningInstance::claim(std::move(bus), RunningInstance::ofThisSession(), request);
}

}  // namespace tamsel::app::startup
