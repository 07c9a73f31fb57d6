#include "app/app/application.h"

namespace tamsel::app::startup {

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

}  // namespace tamsel::app::startup
