#pragma once
// How the program builds its resident dictation coordinator: the runtime's parts (CoordinatorParts)
// joined with what the application object owns (the desktop, the notification centre, the output
// volume, the device catalog, the cues, the socket server and the input method's control, the
// recorder and the logs).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/coordination/resident_coordinator.h"
#include "app/runtime/resident_coordinator.h"

namespace tamsel::app::bridge {
class TamselIPCServer;
}
namespace tamsel::app::bridge::installation {
class InputMethodControl;
}
namespace tamsel::app::capture {
class SoundEffects;
}

namespace tamsel::app {

// What the application object lends the coordinator; every reference outlives it.
struct ProgramSurroundings {
  platform::async::MainActor& main;
  platform::Clock& clock;  // the continuous clock
  platform::accessibility::Workspace& workspace;
  platform::accessibility::Accessibility& accessibility;
  field::AXContext& ax;
  platform::session::NotificationCenter& notifications;  // the application's own centre
  platform::OutputVolume& outputVolume;
  const capture::DeviceCatalog& deviceCatalog;
  bridge::TamselIPCServer& server;  // the program's one socket server
  reports::DictationRecorder& recorder;
  std::filesystem::path hotwordStore;
  coordination::ResidentDictationCoordinator::Cues cues;
  coordination::ResidentDictationCoordinator::InputMethod inputMethod;
  std::function<bool()> imeConnected;  // whether the input method has a channel
  coordination::SessionLogs logs;
  bool canary = false;
  std::optional<std::filesystem::path> installedIMEURL;
  std::optional<std::string> ownBundleID;
  std::function<bool()> setupHearing;
  std::function<void(const coordination::LessonEvent&)> lessons;
  platform::event_tap::EventTaps* eventTaps = nullptr;  // where the route-bound Return is posted
  platform::AudioOutput* playbackOutput = nullptr;      // the input check's playback
  std::shared_ptr<const bridge::DeliveryJournal> journal;  // the texts awaiting delivery; none: in memory
};

// The cues of the key path, played by the program's sound effects (main thread).
coordination::ResidentDictationCoordinator::Cues soundEffectCues(capture::SoundEffects& effects);
// The input method as the key path asks after it: the installation's state and selection, and the
// socket server started when the coordinator starts serving (main thread).
coordination::ResidentDictationCoordinator::InputMethod inputMethodOf(
    std::shared_ptr<bridge::installation::InputMethodControl> control, bridge::TamselIPCServer& server);

// The coordinator's setup over the runtime's parts; the engine's model side and the sessions'
// transcription service are the runtime engine's QwenEngine.
coordination::ResidentDictationCoordinator::Setup coordinatorSetup(CoordinatorParts parts,
                                                                   const ProgramSurroundings& surroundings);

using DictationCoordinatorFactory =
    std::function<std::shared_ptr<coordination::ResidentDictationCoordinator>(CoordinatorParts parts)>;
// Makes the real coordinator from the runtime's parts; `surroundings` outlives the factory.
DictationCoordinatorFactory dictationCoordinatorFactory(const ProgramSurroundings& surroundings);

}  // namespace tamsel::app
