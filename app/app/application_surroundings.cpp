#include "app/app/application.h"

namespace tamsel::app::startup {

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
      .imeConnected = [this] { return server->hasLiveInputMethod(); },
      .logs = {.text = textLog, .unified = {}},
      .canary = common::TamselIdentity::isCanary(),
      .installedIMEURL = installedIMEURL,
      .ownBundleID = common::TamselIdentity::appBundleID(),
      .setupHearing = [this] { return setupHearing; },
      .lessons = [this](const LessonEvent& event) { lessons->observe(event); },
      .eventTaps = desktop.eventTaps.get(),
      .playbackOutput = output.get(),
      .journal = journal,
  });
}

}  // namespace tamsel::app::startup
