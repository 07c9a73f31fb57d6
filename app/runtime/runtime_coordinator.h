#pragma once
// RuntimeCoordinator: the operations of the resident dictation coordinator that the runtime backend
// calls, and nothing more. The runtime singleton binds the real coordinator to it; tests script it.
// Every operation is called on the main thread (the backend hops there first).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/runtime_records/hotkey_state.h"
#include "app/runtime_records/resident_coordinator_event.h"
#include "platform/async/async.h"
#include "platform/async/task.h"
#include "platform/os/uuid.h"

namespace tamsel::app {

class RuntimeCoordinator {
 public:
  // An error the coordinator (or the speech engine behind it) threw, by its description.
  struct Failure {
    std::string description;
  };
  using StateResult = std::expected<TamselResidentRuntimeState, Failure>;

  virtual ~RuntimeCoordinator() = default;

  // Device and pack commands: each answers the refreshed runtime state.
  virtual platform::async::Async<StateResult> selectAudioDevice(std::optional<std::string> uid) = 0;
  virtual platform::async::Async<StateResult> setActivePack(std::optional<std::string> id) = 0;
  virtual platform::async::Async<StateResult> switchPack() = 0;
  // Permission requests wait for the user's answer; they cannot fail.
  virtual platform::async::Async<TamselResidentRuntimeState> requestMicrophonePermission() = 0;
  virtual platform::async::Async<TamselResidentRuntimeState> requestAccessibilityPermission() = 0;

  virtual void setInputMonitoring(bool on) = 0;
  // Starts the check and returns at once; its phases arrive as inputCheck events.
  virtual void runInputCheck(std::uint32_t seconds) = 0;

  // A hands-free dictation into the frontmost application, or none when the key state is not idle
  // or a dictation is finalising or waiting.
  virtual std::optional<TamselManagedSessionStart> startManagedDictation() = 0;
  virtual void beginFinalizing(const platform::Uuid& session, bool submitPending) = 0;
  virtual void beginTerminating(const platform::Uuid& session, bool keepTarget) = 0;
  // The task that ends the session, made once per session (a second call gives the same task); it
  // finishes when the session has ended.
  virtual platform::async::Task<void> scheduleEnd(const platform::Uuid& session, DictationEndAction action) = 0;

  // The dictation-key state, with the id of the session it carries.
  virtual HotkeyState<platform::Uuid> hotkeyState() const = 0;
  virtual bool inputMonitoring() const = 0;

  // The coordinator's audio engine: its warm state (read under the engine's lock) and its echo.
  virtual bool audioEngineIsWarm() const = 0;
  virtual void startEcho() = 0;
  virtual void stopEcho() = 0;
};

}  // namespace tamsel::app
