#pragma once
// RuntimeEvent: one change the runtime reports to a subscriber. The first ten cases change the
// snapshot; inputLevel, inputCheckChanged and hotkeyChanged are passing signals no snapshot holds.
#include <optional>
#include <string>
#include <variant>

#include "app/runtime/runtime_snapshot.h"
#include "app/runtime_records/input_check_phase.h"

namespace tamsel::app {

struct RuntimeEvent {
  struct LifecycleChanged {
    RuntimeLifecycle lifecycle;
  };
  struct ModelChanged {
    RuntimeModelState model;
  };
  struct ReadinessChanged {
    RuntimeReadiness readiness;
  };
  struct AudioChanged {
    RuntimeAudioState audio;
  };
  struct ActivePackChanged {
    std::optional<std::string> packID;
  };
  struct PackActivityChanged {
    std::optional<engine::adapter::PackActivity> activity;
  };
  // The whole current value of one session, new or changed.
  struct SessionChanged {
    DictationSession session;
  };
  struct TranscriptChanged {
    DictationSessionID id;
    TranscriptRevision transcript;
  };
  struct SessionRemoved {
    DictationSessionID id;
  };
  // A new request, now also pending.
  struct UserInterfaceActionRequested {
    UserInterfaceActionRequest request;
  };
  // Sent only while input monitoring is on.
  struct InputLevel {
    float level = 0;
    float peak = 0;
    float loudness = 0;
  };
  struct InputCheckChanged {
    InputCheckPhase phase = InputCheckPhase::recording;
  };
  struct HotkeyChanged {
    bool down = false;
  };

  using Value = std::variant<LifecycleChanged, ModelChanged, ReadinessChanged, AudioChanged, ActivePackChanged,
                             PackActivityChanged, SessionChanged, TranscriptChanged, SessionRemoved,
                             UserInterfaceActionRequested, InputLevel, InputCheckChanged, HotkeyChanged>;
  Value value;
};

}  // namespace tamsel::app
