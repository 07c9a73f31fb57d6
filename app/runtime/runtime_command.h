#pragma once
// RuntimeCommand: one request of the user interface to the runtime, and RuntimeCommandError, the
// failure of one.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/runtime/dictation_session.h"
#include "platform/os/uuid.h"

namespace tamsel::app {

struct RuntimeCommand {
  struct SelectAudioDevice {
    std::optional<std::string> uid;
  };
  struct SetActivePack {
    std::optional<std::string> id;
  };
  struct SetInputMonitoring {
    bool on = false;
  };
  // Play the microphone back to the audio output.
  struct SetInputEcho {
    bool on = false;
  };
  // Record for that long (at most 10 s), then play the recording back.
  struct RunInputCheck {
    std::uint32_t seconds = 0;
  };
  struct FinishManagedDictation {
    DictationSessionID id;
  };
  struct CancelManagedDictation {
    DictationSessionID id;
  };
  // Drops the pending request with this id; no event reports the drop.
  struct AcknowledgeUserInterfaceAction {
    platform::Uuid id;
  };
  struct RequestMicrophonePermission {};
  struct RequestAccessibilityPermission {};
  struct ReloadActivePack {};
  struct SwitchPack {};

  using Value = std::variant<SelectAudioDevice, SetActivePack, SetInputMonitoring, SetInputEcho, RunInputCheck,
                             FinishManagedDictation, CancelManagedDictation, AcknowledgeUserInterfaceAction,
                             RequestMicrophonePermission, RequestAccessibilityPermission, ReloadActivePack, SwitchPack>;
  Value value;
};

// `notReady` and `rejected` carry their description; `rejected` is a coordinator's failure with
// the coordinator's own text.
struct RuntimeCommandError {
  enum class Kind { notReady, rejected, unknownSession, invalidSessionState };
  Kind kind = Kind::notReady;
  std::string text;

  static RuntimeCommandError notReady(std::string text) { return {Kind::notReady, std::move(text)}; }
  static RuntimeCommandError rejected(std::string text) { return {Kind::rejected, std::move(text)}; }
  static RuntimeCommandError unknownSession() { return {Kind::unknownSession, {}}; }
  static RuntimeCommandError invalidSessionState() { return {Kind::invalidSessionState, {}}; }

  std::string description() const;
};

// The texts that `notReady` carries.
inline constexpr const char* kRuntimeNotStarted = "The dictation runtime has not started";
inline constexpr const char* kRuntimeQuitting = "Tamsel is quitting";
inline constexpr const char* kManagedDictationUnavailable = "Managed dictation is busy or the model is not ready";

}  // namespace tamsel::app
