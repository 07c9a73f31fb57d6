#pragma once
// ResidentCoordinator: the resident dictation coordinator as the runtime singleton holds it: the
// operations the backend calls (RuntimeCoordinator), plus its start and stop. CoordinatorParts is
// what the runtime hands to the coordinator's factory, in the place the construction gives it.
#include <functional>
#include <memory>

#include "app/runtime/runtime_coordinator.h"
#include "app/runtime/runtime_engine.h"
#include "app/runtime_records/resident_coordinator_event.h"
#include "platform/async/async.h"

namespace tamsel::platform {
class UserDefaults;
}
namespace tamsel::app::capture {
class AudioEngine;
class HotkeyMonitor;
}  // namespace tamsel::app::capture
namespace tamsel::app::bridge {
class TextPresentation;
}

namespace tamsel::app {

class ResidentCoordinator : public RuntimeCoordinator {
 public:
  // Main thread, never fail. start() returns once the coordinator handles the dictation key; stop()
  // bounds its own waits and writes its own "coordinator" shutdown lines.
  virtual platform::async::Async<void> start() = 0;
  virtual platform::async::Async<void> stop() = 0;
  // The quit's first step, main thread, synchronous: the coordinator starts no new work (stopping,
  // model not ready), cancels its runtime observation, stops its event tap and restores a ducked
  // volume at once, without a fade. stop() follows later.
  virtual void takeKeyboardOutOfPlay() = 0;
};

// Takes one coordinator event; callable from any thread, never waits.
using CoordinatorEventSink = std::function<void(TamselResidentCoordinatorEvent)>;

struct CoordinatorParts {
  std::shared_ptr<capture::AudioEngine> audioEngine;
  RuntimeEngine& engine;
  std::shared_ptr<bridge::TextPresentation> presentation;  // the input-method client
  std::shared_ptr<capture::HotkeyMonitor> hotkeyMonitor;
  std::shared_ptr<platform::UserDefaults> defaults;  // the app-group suite, else the standard one
  CoordinatorEventSink eventSink;
};

using CoordinatorFactory = std::function<std::shared_ptr<ResidentCoordinator>(CoordinatorParts parts)>;

}  // namespace tamsel::app
