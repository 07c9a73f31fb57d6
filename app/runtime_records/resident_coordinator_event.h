#pragma once
// What the resident dictation coordinator tells the runtime, in the order things happen: one
// TamselResidentCoordinatorEvent per piece of news, with the session records and the runtime state
// it carries. The coordinator sends them through its event sink from any thread; the runtime's pump
// hands them to the backend one at a time. Session ids here are bare UUIDs.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/runtime_records/dictation_target.h"
#include "app/runtime_records/input_check_phase.h"
#include "app/runtime_records/runtime_audio_state.h"
#include "app/runtime_records/runtime_readiness.h"
#include "app/runtime_records/session_presentation.h"
#include "app/runtime_records/user_interface_action.h"
#include "engine/adapter/pack_activity.h"
#include "platform/os/uuid.h"

namespace tamsel::app {

// The state the user interface shows before any dictation. Equal field by field, the device lists
// element by element in order.
struct TamselResidentRuntimeState {
  RuntimeReadiness readiness;
  RuntimeAudioState audio;
  std::optional<std::string> activePackID;
  bool operator==(const TamselResidentRuntimeState&) const = default;
};

// A launched session.
struct TamselManagedSessionStart {
  platform::Uuid id;
  DictationTarget target;
  SessionPresentation presentation;  // its first presentation
  bool operator==(const TamselManagedSessionStart&) const = default;
};

// The end of a session, one case per outcome.
struct TamselManagedSessionCompletion {
  struct Committed {
    platform::Uuid id;
    std::string text;
    bool submitted = false;
    bool operator==(const Committed&) const = default;
  };
  struct Cancelled {
    platform::Uuid id;
    std::string text;
    bool operator==(const Cancelled&) const = default;
  };
  struct Aborted {
    platform::Uuid id;
    bool operator==(const Aborted&) const = default;
  };
  struct Failed {
    platform::Uuid id;
    std::string text;
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Committed, Cancelled, Aborted, Failed> value;
  bool operator==(const TamselManagedSessionCompletion&) const = default;

  const platform::Uuid& id() const;
};

struct TamselResidentCoordinatorEvent {
  struct ModelDownloading {
    double fraction = 0;
    bool waitingForNetwork = false;
  };
  struct ModelLoading {};
  struct ModelReady {
    std::string packID;
  };
  struct ModelFailed {
    std::string message;
  };
  // Never sent by the coordinator: the runtime feeds it from the engine's pack-activity reports.
  struct PackActivityReport {
    std::optional<engine::adapter::PackActivity> activity;
  };
  struct RuntimeState {
    TamselResidentRuntimeState state;
  };
  struct SessionStarted {
    TamselManagedSessionStart start;
  };
  struct SessionPresentationChanged {
    platform::Uuid id;
    SessionPresentation presentation;
  };
  struct SessionMetrics {
    platform::Uuid id;
    std::uint64_t capturedSampleCount = 0;  // at 16 kHz
    float audioLevel = 0;
  };
  struct Transcript {
    platform::Uuid id;
    std::uint64_t revision = 0;
    std::string text;
  };
  struct SessionFinalizing {
    platform::Uuid id;
  };
  struct SessionCompleted {
    TamselManagedSessionCompletion completion;
  };
  // Never sent by the coordinator: the backend keeps it as a pending user-interface action.
  struct UserInterfaceActionRequested {
    UserInterfaceActionRequest request;
  };
  struct InputLevel {
    float level = 0;
    float peak = 0;
    float loudness = 0;
  };
  struct InputCheck {
    InputCheckPhase phase = InputCheckPhase::recording;
  };
  struct Hotkey {
    bool down = false;
  };

  using Value = std::variant<ModelDownloading, ModelLoading, ModelReady, ModelFailed, PackActivityReport, RuntimeState,
                             SessionStarted, SessionPresentationChanged, SessionMetrics, Transcript, SessionFinalizing,
                             SessionCompleted, UserInterfaceActionRequested, InputLevel, InputCheck, Hotkey>;
  Value value;
};

}  // namespace tamsel::app
