#pragma once
// Decides, for one finalizing dictation session, whether a Return key press belongs to the dictation
// (it is swallowed and turns the commit into commit-and-submit) or passes through to the application
// in front. Once the session seals its decision, later Returns pass through. One gate per finalizing
// session; operations for a session the gate does not hold change nothing.
#include <optional>
#include <string_view>

#include "platform/base/one_of.h"
#include "platform/os/uuid.h"

namespace tamsel::ime_model {

class LateSubmitDecisionGate {
 public:
  struct StateCases {
    struct open {  // the session is finalizing; the submit is not claimed yet
      static constexpr std::string_view name = "open";
      platform::Uuid sessionID;
      bool operator==(const open&) const = default;
    };
    struct claimed {  // a Return, or the dictation's own end, asked for the submit; not sealed yet
      static constexpr std::string_view name = "claimed";
      platform::Uuid sessionID;
      bool operator==(const claimed&) const = default;
    };
    struct closed {  // the session sealed its decision
      static constexpr std::string_view name = "closed";
      platform::Uuid sessionID;
      bool operator==(const closed&) const = default;
    };
    struct inactive {  // no session uses the gate
      static constexpr std::string_view name = "inactive";
      bool operator==(const inactive&) const = default;
    };
  };
  struct State : StateCases, platform::OneOf<StateCases::open, StateCases::claimed, StateCases::closed, StateCases::inactive> {
    using OneOf::OneOf;
  };

  enum class EnterDisposition { claimedAndSwallow, alreadyClaimedAndSwallow, passThrough };

  LateSubmitDecisionGate() = default;

  const State& state() const { return state_; }

  // The session starts finalizing; replaces whatever the gate held, another session's state included.
  void begin(const platform::Uuid& sessionID, bool submitAlreadyRequested);
  // A Return key press while the session finalizes: the first one claims the submit.
  EnterDisposition handleEnter(const platform::Uuid& sessionID);
  // Seals the session's decision: whether the submit was claimed; none when the gate holds no open or
  // claimed state of this session (a second seal included).
  std::optional<bool> seal(const platform::Uuid& sessionID);
  // The session is done with the gate.
  void retire(const platform::Uuid& sessionID);

  bool operator==(const LateSubmitDecisionGate&) const = default;

 private:
  State state_ = State::inactive{};
};

}  // namespace tamsel::ime_model
