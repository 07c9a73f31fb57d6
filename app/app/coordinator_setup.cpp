#include "app/app/coordinator_setup.h"

#include <utility>

#include <unistd.h>

#include "app/app/qwen_coordinator_engine.h"
#include "app/bridge/installation/input_method_control.h"
#include "app/bridge/left_context_decision.h"
#include "app/bridge/tamsel_ipc_server.h"
#include "app/capture/sound_effects.h"
#include "app/main_window/own_text_view.h"
#include "app/main_window/sealed_text_view.h"
#include "app/reports/dictation_recorder.h"
#include "common/commit_only_apps.h"
#include "engine/adapter/engine_settings.h"

namespace tamsel::app {

using coordination::ResidentDictationCoordinator;
using platform::async::Async;

ResidentDictationCoordinator::Cues soundEffectCues(capture::SoundEffects& effects) {
  return {
      .recordingStarted = [&effects] { return effects.playRecordingStarted(); },
      .commit = [&effects] { effects.playCommit(); },
      .commitSubmit = [&effects] { effects.playCommitSubmit(); },
      .cancel = [&effects] { effects.playCancel(); },
      .startFailure = [&effects] { effects.playStartFailure(); },
  };
}

ResidentDictationCoordinator::InputMethod inputMethodOf(std::shared_ptr<bridge::installation::InputMethodControl> control,
                                                         bridge::TamselIPCServer& server) {
  return {
      .isEnabled = [control] { return control->isInputMethodEnabled(); },
      .refreshState = [control] { return control->refreshInputMethodState(); },
      .needsLogout = [control] { return control->needsLogout(); },
      .serve = [&server] { server.start(); },
      .stopServing = [&server] { server.setDelegate({}); },
      .activate = [control]() -> Async<bool> {
        auto activating = control->activate();
        co_return co_await activating;
      },
      .needsReopening = [control](const platform::accessibility::RunningApplication& application) {
        return control->needsReopening(application);
      },
  };
}

ResidentDictationCoordinator::Setup coordinatorSetup(CoordinatorParts parts, const ProgramSurroundings& s) {
  engine::adapter::QwenEngine* speech = parts.engine.speechEngine();
  // The runtime owns its engine for the life of the process; the sessions only borrow it.
  std::shared_ptr<engine::adapter::STTEngine> transcription(std::shared_ptr<void>{}, speech);
  std::shared_ptr<platform::UserDefaults> defaults = parts.defaults;
  const bool canary = s.canary;
  platform::async::MainActor& main = s.main;
  bridge::TamselIPCServer& server = s.server;

  coordination::Session::Services services{
      .audioEngine = parts.audioEngine.get(),
      .transcriptionService = std::move(transcription),
      .clock = &s.clock,
      .logs = s.logs,
      .recorder = &s.recorder,
      .hotwordStore = s.hotwordStore.string(),
      .makeTracker = engine::VoiceActivityTracker::make,
      .contextWanted = [defaults] { return engine::adapter::QwenEngineSettings::contextWanted(defaults.get()); },
      .decideLeftContext = [main = &main, server = &server](std::optional<field::InsertionContext> reading,
                                            std::string bound) -> Async<field::LeftContextGate::Decision> {
        co_await main->enter();
        co_return bridge::decideLeftContext(*server, reading, bound);
      },
      .dictationsRecorded = [defaults, canary] { return reports::DictationRecorder::enabled(defaults.get(), canary); },
      .isCommitOnly = [defaults](const std::optional<std::string>& id) {
        return common::CommitOnlyApps::contains(id, defaults.get());
      },
      .journal = s.journal,
  };

  return ResidentDictationCoordinator::Setup{
      .main = s.main,
      .clock = s.clock,
      .audioEngine = parts.audioEngine,
      .engine = std::make_shared<QwenCoordinatorEngine>(parts.engine),
      .presentation = std::move(parts.presentation),
      .hotkeyMonitor = std::move(parts.hotkeyMonitor),
      .defaults = std::move(parts.defaults),
      .eventSink = std::move(parts.eventSink),
      .sessionServices = std::move(services),
      .workspace = s.workspace,
      .accessibility = s.accessibility,
      .ax = s.ax,
      .notifications = s.notifications,
      .outputVolume = s.outputVolume,
      .deviceCatalog = s.deviceCatalog,
      .canary = s.canary,
      // Capture on this platform needs no grant: the source opens or the engine reports its error.
      .microphoneStatus = [] { return coordination::CaptureAuthorizationStatus::authorized; },
      .installedIMEURL = [url = s.installedIMEURL] { return url; },
      .imeConnected = s.imeConnected ? s.imeConnected : [] { return false; },
      .cues = s.cues,
      .inputMethod = s.inputMethod,
      .lessons = s.lessons ? s.lessons : [](const coordination::LessonEvent&) {},
      .setupHearing = s.setupHearing ? s.setupHearing : [] { return false; },
      .firstResponderRecordsForReport = [] { return main_window::SealedTextView::focusedRecordsForReport(); },
      .ownTextViewGeometry = [] { return main_window::focusedOwnTextViewGeometry(); },
      .ownTextViewSelection = [] { return main_window::focusedOwnTextViewSelection(); },
      .ownBundleID = s.ownBundleID,
      .logs = s.logs,
      .eventTaps = s.eventTaps,
      .playbackOutput = s.playbackOutput,
      .processIdentifier = static_cast<std::int32_t>(::getpid()),
  };
}

DictationCoordinatorFactory dictationCoordinatorFactory(const ProgramSurroundings& surroundings) {
  return [&surroundings](CoordinatorParts parts) {
    return ResidentDictationCoordinator::make(coordinatorSetup(std::move(parts), surroundings));
  };
}

}  // namespace tamsel::app
