#pragma once
// Keeps a route waiting for a field: when the application asks to show a route while no input controller
// is active in its application, or when the field of a live route vanished in mid-dictation. It remembers
// the route's process, what it should show, how much of its text already reached a field, and at most
// one terminal operation held for a short grace; event by event it decides whether an activated
// controller takes the route over (a claim), or whether the user went to another application so that
// the route must end. Times are seconds on one monotonic clock, supplied by the caller.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ime-model/route/route_records.h"

namespace tamsel::ime_model {

// A route that waits for a field. `routeID` and `targetProcessIdentifier` stay as created.
struct IMEWaitingRoute {
  Uuid routeID;
  std::int32_t targetProcessIdentifier = 0;  // the process whose field the route waits for
  IMERoutePresentationPhase phase = IMERoutePresentationPhase::dictating;
  std::string transcript = {};
  std::int64_t frozenLength = 0;  // leading UTF-16 units of the transcript that no longer change
  bool submitPending = false;     // whether a Return will follow the commit
  std::optional<IMEControllerID> sourceControllerID = {};  // the controller whose field the route lived in
  std::int64_t realizedLength = 0;  // UTF-16 units of the route's text already in that field
  double startedAt = 0;

  // Some of the route's text reached the field of a known controller.
  bool reachedField() const { return sourceControllerID && realizedLength > 0; }
  // The UTF-16 units already in the field of this controller: only the source controller has any.
  std::int64_t alreadyInField(const IMEControllerID& controllerID) const {
    return sourceControllerID == controllerID ? realizedLength : 0;
  }
  bool operator==(const IMEWaitingRoute&) const = default;
};

// A terminal operation held while no field is available; a claim applies it.
struct IMEHeldTerminal {
  Uuid operationID;
  std::string text;  // the final text to commit
  bool submit = false;  // whether a route-bound Return follows
  std::uint32_t returnDelayMs = 0;  // delay before that Return
  bool operator==(const IMEHeldTerminal&) const = default;
};

// The last user input seen: a mouse button anywhere, or a key event in one of the input method's controllers.
struct IMEUserInput {
  std::optional<std::int32_t> processIdentifier;
  double at = 0;
  bool operator==(const IMEUserInput&) const = default;
};

struct IMERouteWaitEventCases {
  struct claimFoundNoClient {  // a route is to be shown, and no controller is active for it
    static constexpr std::string_view name = "claimFoundNoClient";
    Uuid routeID;
    IMERoutePresentationPhase phase = IMERoutePresentationPhase::dictating;
    std::optional<std::int32_t> frontmostProcessIdentifier;
    double at = 0;
    bool operator==(const claimFoundNoClient&) const = default;
  };
  struct otherRouteClaimed {  // a fresh claim is about to make this route live through a client
    static constexpr std::string_view name = "otherRouteClaimed";
    Uuid routeID;
    bool operator==(const otherRouteClaimed&) const = default;
  };
  struct phase {  // a phase change for the waiting route
    static constexpr std::string_view name = "phase";
    Uuid routeID;
    IMERoutePresentationPhase newPhase = IMERoutePresentationPhase::dictating;
    bool operator==(const phase&) const = default;
  };
  struct transcript {  // a new transcript while no route is live
    static constexpr std::string_view name = "transcript";
    std::string text;
    std::int64_t frozenLength = 0;
    bool operator==(const transcript&) const = default;
  };
  struct submitPending {  // a new submit-pending state while no route is live
    static constexpr std::string_view name = "submitPending";
    bool flag = false;
    bool operator==(const submitPending&) const = default;
  };
  struct activated {  // an input controller became active while no route is live
    static constexpr std::string_view name = "activated";
    IMEControllerID controllerID;
    std::optional<std::int32_t> processIdentifier;
    double at = 0;
    bool operator==(const activated&) const = default;
  };
  struct fieldVanished {  // the field of the live route vanished; `route` is built from the live route
    static constexpr std::string_view name = "fieldVanished";
    IMEWaitingRoute route;
    std::optional<std::int32_t> frontmostProcessIdentifier;
    double at = 0;
    bool operator==(const fieldVanished&) const = default;
  };
  struct frontmostChanged {  // another application became active
    static constexpr std::string_view name = "frontmostChanged";
    std::int32_t processIdentifier = 0;
    bool operator==(const frontmostChanged&) const = default;
  };
  struct userInput {  // a mouse button went down, or a key reached one of the controllers
    static constexpr std::string_view name = "userInput";
    std::optional<std::int32_t> processIdentifier;
    double at = 0;
    bool operator==(const userInput&) const = default;
  };
  struct terminal {  // a commit for a route while no route is live
    static constexpr std::string_view name = "terminal";
    Uuid routeID;
    IMEHeldTerminal heldTerminal;
    bool operator==(const terminal&) const = default;
  };
  struct holdExpired {  // the grace of a `holdTerminal` ran out
    static constexpr std::string_view name = "holdExpired";
    Uuid operationID;
    bool operator==(const holdExpired&) const = default;
  };
  struct routeEnded {  // the application stopped or abandoned a route
    static constexpr std::string_view name = "routeEnded";
    Uuid routeID;
    bool operator==(const routeEnded&) const = default;
  };
  struct connectionLost {  // the link to the application dropped, or the input method retires
    static constexpr std::string_view name = "connectionLost";
    bool operator==(const connectionLost&) const = default;
  };
};
struct IMERouteWaitEvent
    : IMERouteWaitEventCases,
      platform::OneOf<IMERouteWaitEventCases::claimFoundNoClient, IMERouteWaitEventCases::otherRouteClaimed,
            IMERouteWaitEventCases::phase, IMERouteWaitEventCases::transcript, IMERouteWaitEventCases::submitPending,
            IMERouteWaitEventCases::activated, IMERouteWaitEventCases::fieldVanished,
            IMERouteWaitEventCases::frontmostChanged, IMERouteWaitEventCases::userInput,
            IMERouteWaitEventCases::terminal, IMERouteWaitEventCases::holdExpired, IMERouteWaitEventCases::routeEnded,
            IMERouteWaitEventCases::connectionLost> {
  using OneOf::OneOf;
};

struct IMERouteWaitActionCases {
  struct wait {  // the route now waits for a field
    static constexpr std::string_view name = "wait";
    Uuid routeID;
    bool operator==(const wait&) const = default;
  };
  struct blocked {  // the route cannot wait: no usable target process
    static constexpr std::string_view name = "blocked";
    Uuid routeID;
    bool operator==(const blocked&) const = default;
  };
  struct claim {  // bind the route to the activated controller's field and apply the held terminal there
    static constexpr std::string_view name = "claim";
    IMEWaitingRoute route;
    IMEControllerID controllerID;
    std::optional<IMEHeldTerminal> heldTerminal;
    std::int64_t alreadyInField = 0;  // UTF-16 units of its text already in that field
    bool operator==(const claim&) const = default;
  };
  struct endForAppSwitch {  // the user went elsewhere: end the route; `realizedLength` units reached a field
    static constexpr std::string_view name = "endForAppSwitch";
    Uuid routeID;
    std::int64_t realizedLength = 0;
    bool operator==(const endForAppSwitch&) const = default;
  };
  struct holdTerminal {  // keep the operation's reply pending; report `holdExpired` after `graceMs`
    static constexpr std::string_view name = "holdTerminal";
    Uuid operationID;
    std::int64_t graceMs = 0;
    bool operator==(const holdTerminal&) const = default;
  };
  struct rejectTerminal {  // refuse the operation: it reached no field
    static constexpr std::string_view name = "rejectTerminal";
    Uuid operationID;
    bool operator==(const rejectTerminal&) const = default;
  };
};
struct IMERouteWaitAction
    : IMERouteWaitActionCases,
      platform::OneOf<IMERouteWaitActionCases::wait, IMERouteWaitActionCases::blocked, IMERouteWaitActionCases::claim,
            IMERouteWaitActionCases::endForAppSwitch, IMERouteWaitActionCases::holdTerminal,
            IMERouteWaitActionCases::rejectTerminal> {
  using OneOf::OneOf;
};

class IMERouteWait {
 public:
  struct StateCases {
    struct waiting {
      static constexpr std::string_view name = "waiting";
      IMEWaitingRoute route;
      std::optional<IMEHeldTerminal> held;
      bool operator==(const waiting&) const = default;
    };
    struct idle {
      static constexpr std::string_view name = "idle";
      bool operator==(const idle&) const = default;
    };
  };
  struct State : StateCases, platform::OneOf<StateCases::waiting, StateCases::idle> {
    using OneOf::OneOf;
  };

  static constexpr std::int64_t terminalGraceMs = 1500;   // `graceMs` of every `holdTerminal`
  static constexpr double userSwitchWindowSec = 0.6;      // an input this recent makes a switch the user's
  static constexpr double userSwitchToleranceSec = 0.001;  // an input stamped up to this after the event counts

  IMERouteWait() = default;

  std::vector<IMERouteWaitAction> handle(const IMERouteWaitEvent& event);

  const State& state() const { return state_; }
  const std::optional<IMEUserInput>& lastInput() const { return lastInput_; }
  // The waiting route's identifier; none when idle.
  std::optional<Uuid> waitingRouteID() const;

  bool operator==(const IMERouteWait&) const = default;

 private:
  // Ends the wait, refusing a held terminal, unless the route is `unless` or is not `only`.
  std::vector<IMERouteWaitAction> endWaiting(std::optional<Uuid> unless, std::optional<Uuid> only);
  // Ends the wait because the user went elsewhere.
  std::vector<IMERouteWaitAction> endForAppSwitch();
  // A user's click or key press shortly before `at`, and after the route started.
  bool userSwitched(const IMEWaitingRoute& route, double at) const;

  State state_ = State::idle{};
  std::optional<IMEUserInput> lastInput_;
};

}  // namespace tamsel::ime_model
