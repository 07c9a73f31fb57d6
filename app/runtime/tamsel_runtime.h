#pragma once
// TamselRuntime: the one object that owns the long-lived dictation machinery. Building it makes, in a
// fixed order, the speech engine, the backend, the link service's attachment, the coordinator event
// stream and its pump into the backend, the facade, the audio engine, the input-method client, the
// event tap and the defaults, and last the coordinator. start() begins the launch model load and,
// with the app-group container, the start sequence (retired files, backend, coordinator); stop()
// takes it all down again in bounded steps, each with its timing line, and quiesces the model.
//
// Threads: built, started and stopped on the main actor; every task it makes runs there between its
// waits. The event sink may be called from any thread; its stream is unbounded and never drops an
// event, and the pump passes each to the backend in order, one at a time, every buffered one included
// after the stream is finished. Every limit runs on the injected clock; the gate is closed on a pool
// thread, never the main actor.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/runtime/in_process_runtime_backend.h"
#include "app/runtime/link_service.h"
#include "app/runtime/resident_coordinator.h"
#include "app/runtime/runtime_engine.h"
#include "app/runtime/runtime_facade.h"
#include "app/runtime_records/shutdown.h"
#include "engine/streaming/model_gate.h"
#include "platform/async/async_stream.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"

namespace tamsel::app {

class TamselRuntime {
 public:
  enum class LogLevel { info, error, fault };

  // Everything the runtime builds on, given by the program (or a test). The factories are called
  // once each, in the construction order.
  struct Collaborators {
    platform::async::MainActor& main;
    platform::Clock& clock;  // the continuous clock in the program: the shutdown's limits
    engine::ModelGate& gate;  // ModelGate::shared() in the program
    platform::session::NotificationCenter& notifications;
    std::function<std::shared_ptr<RuntimeEngine>()> makeEngine;
    InProcessRuntimeBackend::UsageRecorder recordUsage;
    std::function<LinkService&()> linkService;
    std::function<std::shared_ptr<capture::AudioEngine>()> makeAudioEngine;
    std::function<std::shared_ptr<bridge::TextPresentation>()> makeInputClient;
    std::function<std::shared_ptr<capture::HotkeyMonitor>()> makeHotkeyMonitor;
    // The app-group suite, or the standard defaults when it cannot be opened.
    std::function<std::shared_ptr<platform::UserDefaults>()> openDefaults;
    CoordinatorFactory makeCoordinator;
    // Starts watching the input method's enabled state.
    std::function<void()> observeInputMethodState;
    // The app-group container, or none when it cannot be reached.
    std::function<std::optional<std::filesystem::path>()> containerFolder;
    ShutdownClock::LineWriter textLog;  // the "APP" lines of the text log
    std::function<void(LogLevel, std::string_view)> log;  // the "org.tamsel" "Runtime" channel
    // Told of the runtime's own objects as they are made ("backend", "facade", "event pump"); the
    // program leaves it unset.
    std::function<void(std::string_view)> built{};
  };

  // The shutdown's limits.
  static constexpr auto startupLimit = std::chrono::milliseconds(250);
  static constexpr auto drainLimit = std::chrono::milliseconds(200);
  static constexpr auto pumpLimit = std::chrono::milliseconds(100);
  static constexpr auto engineLimit = std::chrono::milliseconds(750);
  static constexpr double gateTimeoutSeconds = 0.5;
  static constexpr double hurriedGateTimeoutSeconds = 0.1;

  // Items no part of the system makes any more, removed from the container at every start.
  static constexpr std::string_view retiredItems[] = {"tamsel-service-v1.sock", "service-history"};

  // Main actor.
  explicit TamselRuntime(Collaborators collaborators);
  TamselRuntime(const TamselRuntime&) = delete;
  TamselRuntime& operator=(const TamselRuntime&) = delete;
  ~TamselRuntime();

  // The one runtime of the process, built from `collaborators()` on the first call (main actor);
  // later calls return it and ask nothing.
  static TamselRuntime& shared(const std::function<Collaborators()>& collaborators);
  // The speech engine of the runtime built last, from the moment it is made; none before.
  static RuntimeEngine* engine();

  // Once, on the main actor.
  void start();
  // Once, on the main actor: true when the model is quiesced (the gate is held for good).
  platform::async::Async<bool> stop();

  const std::shared_ptr<RuntimeFacade>& facade() const { return facade_; }
  const std::shared_ptr<InProcessRuntimeBackend>& backend() const { return backend_; }
  const std::shared_ptr<ResidentCoordinator>& coordinator() const { return coordinator_; }
  // The coordinator's event sink (what the coordinator was given).
  CoordinatorEventSink eventSink() const;

  // "State(busy: true, interactiveSessions: 1, interactiveWaiting: 0, backgroundWaitedSeconds: 0.0)".
  static std::string describe(const engine::ModelGate::State& state);
  // Removes each retired item in `container` (never following a symbolic link out of it).
  static void removeRetiredFiles(const std::filesystem::path& container,
                                 const std::function<void(LogLevel, std::string_view)>& log);

 private:
  using EventStream = platform::async::AsyncStream<TamselResidentCoordinatorEvent>;

  platform::async::Async<bool> quiesceModel(ShutdownClock& clock);

  Collaborators collaborators_;
  std::optional<platform::async::Task<void>> startupTask_;
  std::optional<platform::async::Task<void>> modelTask_;
  std::shared_ptr<RuntimeEngine> modelEngine_;
  std::shared_ptr<InProcessRuntimeBackend> backend_;
  std::optional<EventStream::Continuation> eventContinuation_;
  std::optional<platform::async::Task<void>> eventPumpTask_;
  std::shared_ptr<RuntimeFacade> facade_;
  std::shared_ptr<ResidentCoordinator> coordinator_;
};

}  // namespace tamsel::app
