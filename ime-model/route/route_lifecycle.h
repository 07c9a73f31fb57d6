#pragma once
// The input method's model of one route, from its attachment to a field until it is completed: which of
// the application's requests it honours, how repeated and competing terminal operations are answered,
// whether a route-bound Return is posted or dropped, and whether an abandon or an abort ends the route.
// handle() takes one event and returns the actions to perform, in order; an event that does not apply
// changes nothing and returns no action. The input method keeps one, fresh for every route.
#include <cstdint>
#include <optional>
#include <vector>

#include "ime-model/route/route_records.h"

namespace tamsel::ime_model {

struct IMERouteStateCases {
  struct attached {  // the route shows its transcript in the attached field
    static constexpr std::string_view name = "attached";
    IMERouteAttachment attachment;
    bool operator==(const attached&) const = default;
  };
  struct applyingTerminal {  // a terminal operation was handed to the caller and is being applied
    static constexpr std::string_view name = "applyingTerminal";
    IMERouteTerminalApplication application;
    bool operator==(const applyingTerminal&) const = default;
  };
  struct submitDecisionPending {  // the commit was applied without submit; the decision is open
    static constexpr std::string_view name = "submitDecisionPending";
    IMERouteTerminalApplication application;
    bool operator==(const submitDecisionPending&) const = default;
  };
  struct returnPending {  // the caller was told to post a route-bound Return and has not confirmed it
    static constexpr std::string_view name = "returnPending";
    IMERoutePendingReturn pendingReturn;
    bool operator==(const returnPending&) const = default;
  };
  struct completed {  // the route has ended
    static constexpr std::string_view name = "completed";
    IMERouteCompletion completion;
    bool operator==(const completed&) const = default;
  };
  struct idle {  // no route
    static constexpr std::string_view name = "idle";
    bool operator==(const idle&) const = default;
  };
};
struct IMERouteState
    : IMERouteStateCases,
      platform::OneOf<IMERouteStateCases::attached, IMERouteStateCases::applyingTerminal,
            IMERouteStateCases::submitDecisionPending, IMERouteStateCases::returnPending,
            IMERouteStateCases::completed, IMERouteStateCases::idle> {
  using OneOf::OneOf;
  // The route identifier of the state's record; none in `idle`.
  std::optional<IMERouteID> routeID() const;
};

struct IMERouteEventCases {
  struct begin {  // a new route is bound to a field
    static constexpr std::string_view name = "begin";
    IMERouteAttachment attachment;
    IMERouteDesiredPresentation desired;
    bool operator==(const begin&) const = default;
  };
  struct desiredUpdate {  // the route's transcript, phase or submit-pending flag changed
    static constexpr std::string_view name = "desiredUpdate";
    IMERouteDesiredPresentation desired;
    bool operator==(const desiredUpdate&) const = default;
  };
  struct genericPhaseReplay {  // a phase message that names no route would replace the live route
    static constexpr std::string_view name = "genericPhaseReplay";
    IMERoutePresentationPhase phase = IMERoutePresentationPhase::dictating;
    bool operator==(const genericPhaseReplay&) const = default;
  };
  struct terminalRequested {  // the application asks to commit or clear the route
    static constexpr std::string_view name = "terminalRequested";
    IMERouteTerminalOperation operation;
    bool operator==(const terminalRequested&) const = default;
  };
  struct terminalApplied {  // the caller applied the terminal operation to the field
    static constexpr std::string_view name = "terminalApplied";
    Uuid operationID;
    bool exactTargetIsFrontmost = false;
    bool operator==(const terminalApplied&) const = default;
  };
  struct submitDecision {  // a submit decision for a committed operation arrived
    static constexpr std::string_view name = "submitDecision";
    Uuid operationID;
    std::uint64_t decisionRevision = 0;
    bool requestsSubmit = false;
    bool exactTargetIsFrontmost = false;
    bool operator==(const submitDecision&) const = default;
  };
  struct returnFocusChanged {  // the focus situation of a pending Return changed
    static constexpr std::string_view name = "returnFocusChanged";
    Uuid operationID;
    bool exactTargetIsFrontmost = false;
    bool operator==(const returnFocusChanged&) const = default;
  };
  struct returnApplied {  // the posted Return was confirmed
    static constexpr std::string_view name = "returnApplied";
    Uuid operationID;
    bool operator==(const returnApplied&) const = default;
  };
  struct abandon {  // the application abandons the route
    static constexpr std::string_view name = "abandon";
    IMERouteID routeID;
    std::optional<IMERouteSupersededDecision> supersededDecision;
    bool operator==(const abandon&) const = default;
  };
  struct focusLost {  // the attached field went away
    static constexpr std::string_view name = "focusLost";
    bool operator==(const focusLost&) const = default;
  };
  struct abortCurrentRoute {  // link lost, shutdown, the user took over, or a local abort
    static constexpr std::string_view name = "abortCurrentRoute";
    bool operator==(const abortCurrentRoute&) const = default;
  };
};
struct IMERouteEvent
    : IMERouteEventCases,
      platform::OneOf<IMERouteEventCases::begin, IMERouteEventCases::desiredUpdate, IMERouteEventCases::genericPhaseReplay,
            IMERouteEventCases::terminalRequested, IMERouteEventCases::terminalApplied,
            IMERouteEventCases::submitDecision, IMERouteEventCases::returnFocusChanged,
            IMERouteEventCases::returnApplied, IMERouteEventCases::abandon, IMERouteEventCases::focusLost,
            IMERouteEventCases::abortCurrentRoute> {
  using OneOf::OneOf;
};

struct IMERouteActionCases {
  struct render {  // show this presentation in the attached field
    static constexpr std::string_view name = "render";
    IMERouteDesiredPresentation desired;
    bool operator==(const render&) const = default;
  };
  struct commitShownText {  // keep what the route shows as committed text: the field is gone
    static constexpr std::string_view name = "commitShownText";
    IMERouteID routeID;
    bool operator==(const commitShownText&) const = default;
  };
  struct refuseGenericPhaseReplay {  // refuse a phase message that named no route: this route exists
    static constexpr std::string_view name = "refuseGenericPhaseReplay";
    IMERouteID routeID;
    bool operator==(const refuseGenericPhaseReplay&) const = default;
  };
  struct replyTerminal {  // answer the terminal operation with this status
    static constexpr std::string_view name = "replyTerminal";
    Uuid operationID;
    IMERouteTerminalReplyStatus status = IMERouteTerminalReplyStatus::accepted;
    bool operator==(const replyTerminal&) const = default;
  };
  struct terminalConflict {  // refuse an operation that competes with the one under way
    static constexpr std::string_view name = "terminalConflict";
    Uuid existingOperationID;
    Uuid incomingOperationID;
    bool operator==(const terminalConflict&) const = default;
  };
  struct applyTerminal {  // apply this operation to the field
    static constexpr std::string_view name = "applyTerminal";
    IMERouteTerminalOperation operation;
    bool operator==(const applyTerminal&) const = default;
  };
  struct postReturn {  // post a route-bound Return for this operation into this binding
    static constexpr std::string_view name = "postReturn";
    Uuid operationID;
    IMERouteID routeID;
    IMEBindingID bindingID;
    bool operator==(const postReturn&) const = default;
  };
  struct dropReturn {  // give up the Return of this operation; the text stays
    static constexpr std::string_view name = "dropReturn";
    Uuid operationID;
    bool operator==(const dropReturn&) const = default;
  };
  struct abandon {  // drop the route without committing anything further
    static constexpr std::string_view name = "abandon";
    IMERouteID routeID;
    bool operator==(const abandon&) const = default;
  };
  struct complete {  // the route is finished
    static constexpr std::string_view name = "complete";
    IMERouteID routeID;
    bool operator==(const complete&) const = default;
  };
};
struct IMERouteAction
    : IMERouteActionCases,
      platform::OneOf<IMERouteActionCases::render, IMERouteActionCases::commitShownText,
            IMERouteActionCases::refuseGenericPhaseReplay, IMERouteActionCases::replyTerminal,
            IMERouteActionCases::terminalConflict, IMERouteActionCases::applyTerminal,
            IMERouteActionCases::postReturn, IMERouteActionCases::dropReturn, IMERouteActionCases::abandon,
            IMERouteActionCases::complete> {
  using OneOf::OneOf;
};

// Invariants: in `completed` no presentation is held; in `attached` one is held, of the same route; the
// route identifier of the state changes only through `begin`.
class IMERouteLifecycle {
 public:
  IMERouteLifecycle() = default;

  const IMERouteState& state() const { return state_; }
  // The newest presentation accepted for the current route.
  const std::optional<IMERouteDesiredPresentation>& desired() const { return desired_; }

  std::vector<IMERouteAction> handle(const IMERouteEvent& event);

  bool operator==(const IMERouteLifecycle&) const = default;

 private:
  std::optional<IMERouteID> currentRouteID() const { return state_.routeID(); }
  std::vector<IMERouteAction> begin(const IMERouteEvent::begin& event);
  std::vector<IMERouteAction> updateDesired(const IMERouteDesiredPresentation& desired);
  std::vector<IMERouteAction> requestTerminal(const IMERouteTerminalOperation& operation);
  std::vector<IMERouteAction> terminalApplied(const Uuid& operationID, bool exactTargetIsFrontmost);
  std::vector<IMERouteAction> submitDecision(const IMERouteEvent::submitDecision& event);
  std::vector<IMERouteAction> abandon(const IMERouteID& routeID,
                                      const std::optional<IMERouteSupersededDecision>& supersededDecision);
  // Ends the route with this finishing operation: `completed`, no presentation held.
  void finish(std::optional<Uuid> operationID);

  IMERouteState state_ = IMERouteState::idle{};
  std::optional<IMERouteDesiredPresentation> desired_;
};

}  // namespace tamsel::ime_model
