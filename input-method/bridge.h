#pragma once
// The input method's one object that knows about dictation: the single route (what the application
// dictates, into which client, in which state), the registry of activated input controllers with the
// choice of the controller a route binds to, the two route machines, and the Bridge's reactions to
// what happens around the route: activations, a vanished field, the user's clicks and keys, the loss
// of the link to the application and the shutdown. Main thread only; nothing is locked.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ime-model/dictation_target_identity.h"
#include "ime-model/route/route_lifecycle.h"
#include "ime-model/route/route_records.h"
#include "ime-model/route/route_wait.h"
#include "ime-model/text/dictation_join.h"
#include "ime-model/text/dictation_spacing_policy.h"
#include "ime-model/text/live_transcript_animator.h"
#include "platform/accessibility/workspace.h"
#include "platform/input_method_kit/imk_text_input.h"
#include "platform/os/clock.h"
#include "platform/os/uuid.h"
#include "protocol/input_link/input_to_tamsel.h"

namespace tamsel::input_method {

// What the Bridge holds of an input controller: its identity and its client. The controller owns one
// and hands it to the Bridge, which keeps it (and so the client) for as long as it is registered.
struct ControllerRef {
  platform::Uuid routeIdentity;
  std::shared_ptr<platform::input_method_kit::IMKTextInput> client;
  // The client id: the upper-case UUID text.
  std::string clientID() const { return routeIdentity.uuidString(); }
};
using ControllerHandle = std::shared_ptr<ControllerRef>;

struct ActiveController {
  ControllerHandle controller;
  std::optional<std::int32_t> processIdentifier;
  std::uint64_t activationOrder = 0;
  std::uint64_t linkGeneration = 0;
};

struct LiveRoute {
  std::string stickyClientID;
  platform::Uuid routeID;
  platform::Uuid bindingID;
  ime_model::DictationTargetIdentity target;
  platform::Uuid controllerID;
  std::uint64_t revision = 0;
  bool submitPending = false;
  double startedAt = 0;
  bool commitOnly = false;
  std::shared_ptr<ime_model::LiveTranscriptAnimator> animator = std::make_shared<ime_model::LiveTranscriptAnimator>();
  std::int64_t markedLocation = -1;
  std::int64_t markedLength = 0;
  bool anchored = false;
  std::optional<ime_model::DictationJoin> join;
  std::optional<ime_model::DictationSpacingPolicy::Padding> padding;
  std::int64_t frozenLen = 0;
  std::optional<ime_model::IMEControllerID> priorSource;
  std::int64_t priorRealized = 0;
};

struct PendingSubmitDecisionRoute {
  ime_model::IMERouteAttachment attachment;
  std::string stickyClientID;
  platform::Uuid operationID;
  std::uint64_t decisionRevision = 0;
  std::uint32_t returnDelayMs = 0;
};

struct PendingReturnRoute : PendingSubmitDecisionRoute {
  bool delayElapsed = false;
  bool returnRequested = false;
};

struct IdleRoute {};
using DictationRouteState = std::variant<LiveRoute, PendingSubmitDecisionRoute, PendingReturnRoute, IdleRoute>;
// "idle", "live", "pendingSubmitDecision" or "pendingReturn".
std::string_view routeStateName(const DictationRouteState& state);

class Bridge {
 public:
  enum class ActivationEvent { none, stickyRestored, claimedWaitingRoute };
  enum class DeactivationEvent { none };

  // What the Bridge reaches around it: the log, the application (messages dropped while the link
  // is down), the workspace (the frontmost application, its activation notices, the global mouse
  // monitor; each delivered on `main`) and the uptime clock of event timestamps.
  struct Surroundings {
    std::function<void(const std::string&)> log;
    std::function<void(const protocol::InputToTamsel&)> send;
    platform::accessibility::Workspace& workspace;
    platform::session::DeliveryQueue main;
    platform::Clock& uptime;
  };
  explicit Bridge(Surroundings surroundings);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const DictationRouteState& state() const { return state_; }
  bool isIdle() const { return std::holds_alternative<IdleRoute>(state_); }
  const ControllerHandle& controller() const { return controller_; }
  std::uint64_t linkGeneration() const { return linkGeneration_; }
  bool routeRetired() const { return routeRetired_; }
  const ime_model::IMERouteWait& routeWait() const { return routeWait_; }
  std::size_t registeredControllers() const { return activeControllers_.size(); }

  std::string activeControllerSummary() const;
  std::optional<ActiveController> bestActiveEntry() const;
  ControllerHandle bestLiveActiveController();
  bool isStickyRouteAvailable() const;
  std::string activeBundleID() const;
  void logInputTiming(const std::string& label, const std::string& client, std::optional<std::int32_t> pid, double at);
  std::optional<std::int32_t> frontmostProcessIdentifier() const;

  // Makes `route` the live route through the registered controller whose client id is its sticky client.
  void bindLiveRoute(LiveRoute route);

  ActivationEvent activate(const ControllerHandle& controller, std::optional<std::int32_t> pid);
  DeactivationEvent deactivate(const ControllerHandle& controller);
  void fieldVanished(LiveRoute route, platform::input_method_kit::IMKTextInput* client, const std::string& reason,
                     bool clientMayHaveCommitted);
  void userInput(std::optional<std::int32_t> processIdentifier, double at, const std::string& kind);
  void appDisconnected();
  void retireForShutdown(bool commitShownText);
  void applyWaitActions(const std::vector<ime_model::IMERouteWaitAction>& actions);

 private:
  double now() const;
  void rechoose();
  const ActiveController* entryFor(const ControllerHandle& controller) const;
  // Inserts the shown text of the live route where its marked text stands, as the link loss and the
  // shutdown do; the length of the shown text in UTF-16 units.
  std::int64_t shownLength(const LiveRoute& route) const;
  void insertShown(const LiveRoute& route, platform::input_method_kit::TextRange range);
  void endRoute();

  Surroundings surroundings_;
  platform::session::ObserverToken activationObserver_;
  std::optional<std::uint64_t> mouseMonitor_;
  DictationRouteState state_ = IdleRoute{};
  ControllerHandle controller_;
  std::map<const ControllerRef*, ActiveController> activeControllers_;
  std::uint64_t activationOrder_ = 0;
  std::uint64_t linkGeneration_ = 0;
  ime_model::IMERouteLifecycle lifecycle_;
  ime_model::IMERouteWait routeWait_;
  std::optional<platform::Uuid> latestRouteID_;
  bool routeRetired_ = false;
  std::optional<platform::Uuid> switchedAwayRouteID_;
  bool loggedProxyIvars_ = false;
};

}  // namespace tamsel::input_method
