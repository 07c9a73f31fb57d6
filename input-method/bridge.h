#pragma once
// The input method's one object that knows about dictation: the single route (what the application
// dictates, into which client, in which state), the registry of activated input controllers with the
// choice of the controller a route binds to, the two route machines, and the Bridge's reactions to
// what happens around the route: activations, a vanished field, the user's clicks and keys, the loss
// of the link to the application and the shutdown. Main thread only; nothing is locked.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/ime_phase.h"
#include "ime-model/dictation_target_identity.h"
#include "ime-model/route/route_lifecycle.h"
#include "ime-model/route/route_records.h"
#include "ime-model/route/route_wait.h"
#include "ime-model/text/dictation_edges.h"
#include "ime-model/text/dictation_join.h"
#include "ime-model/text/dictation_spacing_policy.h"
#include "ime-model/text/live_transcript_animator.h"
#include "platform/accessibility/workspace.h"
#include "platform/input_method_kit/imk_text_input.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/os/uuid.h"
#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/input_link/route_reply_records.h"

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
  // The binding as the route machines know it.
  ime_model::IMERouteAttachment attachment() const { return {{routeID}, {bindingID}, target, {controllerID}}; }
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

  // The result of a terminal operation, which the dispatch turns into its replies.
  struct TerminalDisposition {
    enum class Kind { accepted, rejected, deferred };
    Kind kind = Kind::rejected;
    // accepted only: the route's completion when it is known now.
    std::optional<protocol::TamselIMERouteCompletionReplyStatus> routeCompletion;
    static TerminalDisposition accepted(std::optional<protocol::TamselIMERouteCompletionReplyStatus> completion = {}) {
      return {Kind::accepted, completion};
    }
    static TerminalDisposition rejected() { return {Kind::rejected, std::nullopt}; }
    static TerminalDisposition deferred() { return {Kind::deferred, std::nullopt}; }
    bool operator==(const TerminalDisposition&) const = default;
  };
  // What a commit hands to the lifecycle and the completion: the text actually inserted.
  struct PendingTerminalAction {
    std::string text;
    bool submit = false;
    std::uint32_t returnDelayMs = 0;
  };

  // What the Bridge reaches around it: the log, the application (messages dropped while the link
  // is down), the workspace (the frontmost application, its activation notices, the global mouse
  // monitor; each delivered on `main`), the uptime clock of event timestamps, the app-group settings
  // (none when the suite cannot be opened) and the clock its tasks sleep on (the continuous clock;
  // the uptime clock when none is given).
  struct Surroundings {
    std::function<void(const std::string&)> log;
    std::function<void(const protocol::InputToTamsel&)> send;
    platform::accessibility::Workspace& workspace;
    platform::session::DeliveryQueue main;
    platform::Clock& uptime;
    std::shared_ptr<platform::UserDefaults> settings = nullptr;
    bool canary = false;  // a canary build keeps dictated text in the log
    platform::Clock* timers = nullptr;
  };
  // Where deferred commits are settled and late route completions recorded: the dispatch's memory.
  struct TerminalSink {
    std::function<void(const platform::Uuid& operationID, const TerminalDisposition&)> settleDeferredTerminal;
    std::function<void(const platform::Uuid& operationID, std::uint64_t decisionRevision,
                       protocol::TamselIMERouteCompletionReplyStatus)>
        routeCompletion;
  };
  // The stall watchdog's labels of the animation frames.
  using MarkWork = std::function<void(const std::string& label)>;

  static constexpr std::array<int, 7> layoutGeometryRetryMs{16, 33, 50, 70, 120, 250, 500};
  static constexpr std::chrono::milliseconds frameInterval{33};
  static constexpr std::int64_t compositionRectIntervalNs = 100'000'000;
  static constexpr std::chrono::milliseconds returnGrace{400};

  explicit Bridge(Surroundings surroundings);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  void setTerminalSink(TerminalSink sink) { sink_ = std::move(sink); }
  void setMarkWork(MarkWork mark) { markWork_ = std::move(mark); }

  const DictationRouteState& state() const { return state_; }
  bool isIdle() const { return std::holds_alternative<IdleRoute>(state_); }
  const ControllerHandle& controller() const { return controller_; }
  std::uint64_t linkGeneration() const { return linkGeneration_; }
  bool routeRetired() const { return routeRetired_; }
  const ime_model::IMERouteWait& routeWait() const { return routeWait_; }
  const ime_model::IMERouteLifecycle& lifecycle() const { return lifecycle_; }
  std::size_t registeredControllers() const { return activeControllers_.size(); }
  bool animationRunning() const { return textAnimationTask_ != nullptr; }

  // Controller registry and choice.
  std::string activeControllerSummary() const;
  std::optional<ActiveController> bestActiveEntry() const;
  ControllerHandle bestLiveActiveController();
  bool isStickyRouteAvailable() const;
  std::string activeBundleID() const;
  void logInputTiming(const std::string& label, const std::string& client, std::optional<std::int32_t> pid, double at);
  std::optional<std::int32_t> frontmostProcessIdentifier() const;
  // Dictated text as this build's log may show it.
  std::string redact(std::string_view text) const;
  // The punctuation-edge models, loaded on first use (none when they did not load).
  const std::optional<ime_model::DictationEdges::Models>& edgeModels();

  // Activation, field loss, user input, link loss and shutdown.
  ActivationEvent activate(const ControllerHandle& controller, std::optional<std::int32_t> pid);
  DeactivationEvent deactivate(const ControllerHandle& controller);
  void fieldVanished(LiveRoute route, platform::input_method_kit::IMKTextInput* client, const std::string& reason,
                     bool clientMayHaveCommitted);
  void userInput(std::optional<std::int32_t> processIdentifier, double at, const std::string& kind);
  void appDisconnected();
  void retireForShutdown(bool commitShownText);

  // Route claim and phases.
  std::string setPhase(common::ImePhase phase, const platform::Uuid& routeID, bool allowFreshClaim);
  void setSubmitPending(bool pending);
  void setInsertionContext(const std::string& before, const std::string& after, std::optional<std::int64_t> caretUTF16);
  void claimWaitingRoute(const ime_model::IMEWaitingRoute& route, const ControllerHandle& controller,
                         std::optional<std::int32_t> pid, const std::optional<ime_model::IMEHeldTerminal>& held,
                         std::int64_t alreadyInField);
  LiveRoute freshRoute(const std::string& stickyClientID, const platform::Uuid& routeID, common::ImePhase phase);
  void resetLifecycle(const LiveRoute& route);
  void placeJoin(LiveRoute& route);
  void applyWaitActions(const std::vector<ime_model::IMERouteWaitAction>& actions);
  void clearLayoutGeometryPlaceholder(const std::string& reason);

  // Live text and its reveal.
  void updateTranscript(const std::string& text, std::int64_t frozenLen, std::uint32_t budgetMs);
  void ensureAnimationRunning();
  void stopTextAnimation();
  bool renderCurrentDisplay(platform::input_method_kit::TextRange replacementRange);
  void decideStart(LiveRoute& route, const std::string& head, bool force);
  std::string uncommitted(const std::string& text, const LiveRoute& route);
  double revealBufferSec() const;

  // Insertion geometry.
  void establishInitialInsertionGeometry(platform::input_method_kit::IMKTextInput* client);
  bool publishRect(platform::input_method_kit::IMKTextInput& client, std::int64_t caretLocation);
  bool publishSelectionRect(platform::input_method_kit::IMKTextInput& client, platform::input_method_kit::TextRange selection);
  void stageLayoutInsertionGeometry(const std::shared_ptr<platform::input_method_kit::IMKTextInput>& client);
  bool publishMarkedGlyphRect(platform::input_method_kit::IMKTextInput& client, std::int64_t expectedLength);
  void publishCompositionRect(const LiveRoute& route, platform::input_method_kit::IMKTextInput* client);
  struct EndRect {
    std::optional<platform::input_method_kit::Rect> rect;
    std::string how;
    std::string raw;
  };
  EndRect compositionEndRect(platform::input_method_kit::IMKTextInput& client, std::int64_t location,
                             std::int64_t length, const std::string& text,
                             const std::optional<platform::input_method_kit::Rect>& bee) const;
  static std::int64_t cellCount(const std::string& text);
  static bool isValidClientRect(const platform::input_method_kit::Rect& rect);
  static std::string describeRange(platform::input_method_kit::TextRange range);
  static std::string probeClientSnapshot(const platform::input_method_kit::IMKTextInput& client);
  std::optional<protocol::TamselIMEClientSelection> boundClientSelection() const;

  // Terminal operations.
  TerminalDisposition commitText(const std::string& text, const platform::Uuid& operationID,
                                 const platform::Uuid& routeID, bool submit, std::uint32_t returnDelayMs);
  TerminalDisposition stopDictating(std::optional<platform::Uuid> operationID, std::optional<platform::Uuid> routeID);
  TerminalDisposition abandonRoute(const platform::Uuid& operationID, const platform::Uuid& routeID,
                                   const std::optional<protocol::TamselIMESupersededDecision>& supersededDecision);
  DeactivationEvent commitComposition(const ControllerHandle& controller);
  bool userTookOver(const ControllerHandle& controller);

  // Final text shaping and delivery.
  std::string finalShape(const std::string& text, LiveRoute route);
  std::optional<platform::input_method_kit::TextRange> terminalReplacementRange(
      const LiveRoute* route, platform::input_method_kit::IMKTextInput& client) const;
  bool deliverCommitText(const std::string& text, const LiveRoute* route);
  bool deliverClearMarkedText(const LiveRoute* route);

  // Submit decision and route-bound Return.
  protocol::TamselIMERouteCompletionReplyStatus resolveSubmit(const platform::Uuid& operationID,
                                                              const platform::Uuid& routeID,
                                                              std::uint64_t decisionRevision, bool submit);
  protocol::TamselIMERouteCompletionReplyStatus routeReturnDidPost(const platform::Uuid& operationID,
                                                                   std::uint64_t decisionRevision,
                                                                   protocol::TamselIMERouteReturnReplyStatus status);
  bool exactReturnAttachmentIsFrontmost(const ime_model::IMERouteAttachment& attachment,
                                        const ControllerHandle& controller) const;
  void requestRouteBoundReturn(PendingReturnRoute route);

 private:
  // A main-thread task: its body runs on `main` after the delay unless it was cancelled or the
  // Bridge is gone. The handle is its cancellation flag.
  using Task = std::shared_ptr<bool>;
  // Cancels what `slot` holds and starts a new task there (set before the body can run).
  void startTask(Task& slot, platform::Clock::Duration delay, std::function<void()> body);
  void continueTask(const Task& task, platform::Clock::Duration delay, std::function<void()> body);
  void continueTaskAt(const Task& task, platform::Clock::Instant deadline, std::function<void()> body);
  static void cancel(Task& task);

  double now() const;
  std::int64_t uptimeNs() const;
  platform::Clock& timers() const { return surroundings_.timers ? *surroundings_.timers : surroundings_.uptime; }
  void rechoose();
  const ActiveController* entryFor(const ControllerHandle& controller) const;
  LiveRoute* live() { return std::get_if<LiveRoute>(&state_); }
  platform::input_method_kit::IMKTextInput* currentClient() const;
  std::string currentClientID() const;
  std::string stickyOfState() const;
  bool commitOnlyClient(const std::string& bundleID) const;
  static std::optional<std::int64_t> selectionEnd(platform::input_method_kit::TextRange selection);
  void sendRect(double x, double y, double width, double height);

  // The step after a binding, and the claim's geometry.
  void afterBinding(bool rechosen);
  void endForAppSwitch(const platform::Uuid& routeID, std::int64_t realizedLength);
  void recordGenericReplayRefusal(common::ImePhase phase);
  void updateLiveRoute(LiveRoute& route, common::ImePhase phase);
  ime_model::IMERouteDesiredPresentation desiredOf(const LiveRoute& route) const;
  TerminalDisposition holdCommit(const std::string& text, const platform::Uuid& operationID, const platform::Uuid& routeID,
                  bool submit, std::uint32_t returnDelayMs);
  void clearPendingInsertion();

  // The reveal animation.
  void runTextAnimation(std::int64_t generation);
  void animationEnded(std::int64_t generation);
  void anchor(LiveRoute& route);
  void renderFrame(LiveRoute& route, const ime_model::TranscriptFrame& frame);
  ime_model::TranscriptTuning liveTuning() const;
  // One attempt of the probe, `attempt` indexing layoutGeometryRetryMs after `stagedAt`.
  void deferredPlaceholderProbe(std::shared_ptr<platform::input_method_kit::IMKTextInput> client, std::int64_t length,
                                std::size_t attempt, platform::Clock::Instant stagedAt);

  // Terminal steps.
  bool requestTerminal(const PendingTerminalAction& action, const LiveRoute& route, const platform::Uuid& operationID);
  std::optional<protocol::TamselIMERouteCompletionReplyStatus> terminalDidApply(const PendingTerminalAction& action,
                                                                              const LiveRoute& route,
                                                                              const platform::Uuid& operationID);
  TerminalDisposition unreachableTerminal(const LiveRoute& route, std::optional<platform::Uuid> operationID);
  void abandonRouteState(bool updateLifecycle);
  void settleDeferred(const platform::Uuid& operationID, const TerminalDisposition& disposition);

  // The submit decision's steps.
  protocol::TamselIMERouteCompletionReplyStatus finalizeWithoutSubmit(const platform::Uuid& operationID,
                                                                      std::uint64_t decisionRevision);
  protocol::TamselIMERouteCompletionReplyStatus beginPendingReturn(const ime_model::IMERouteAttachment& attachment,
                                                                   const std::string& stickyClientID,
                                                                   const platform::Uuid& operationID,
                                                                   std::uint64_t decisionRevision,
                                                                   std::uint32_t returnDelayMs,
                                                                   const std::vector<ime_model::IMERouteAction>& actions);
  void returnDelayElapsed(const platform::Uuid& operationID);
  void dropReturnIfTargetLeft(const platform::Uuid& operationID);
  void dropPendingReturn(const PendingReturnRoute& route, const std::string& reason);
  void toIdleAndRechoose();

  // Inserts the shown text of the live route where its marked text stands, as the link loss and the
  // shutdown do; the length of the shown text in UTF-16 units.
  std::int64_t shownLength(const LiveRoute& route) const;
  void insertShown(const LiveRoute& route, platform::input_method_kit::TextRange range);
  void endRoute();

  Surroundings surroundings_;
  TerminalSink sink_;
  MarkWork markWork_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // tasks hold it weakly
  platform::session::ObserverToken activationObserver_;
  std::optional<std::uint64_t> mouseMonitor_;
  std::uint64_t lastCompositionRectAt_ = 0;
  DictationRouteState state_ = IdleRoute{};
  ControllerHandle controller_;
  std::map<const ControllerRef*, ActiveController> activeControllers_;
  std::uint64_t activationOrder_ = 0;
  std::uint64_t linkGeneration_ = 0;
  ime_model::IMERouteLifecycle lifecycle_;
  ime_model::IMERouteWait routeWait_;
  Task heldTerminalExpiry_;
  std::optional<std::string> pendingInsertionBefore_;
  std::optional<std::string> pendingInsertionAfter_;
  std::optional<std::int64_t> pendingInsertionCaret_;
  std::int64_t animationGeneration_ = 0;
  std::optional<platform::Uuid> latestRouteID_;
  bool routeRetired_ = false;
  std::optional<platform::Uuid> switchedAwayRouteID_;
  bool insertionGeometryProbeAttempted_ = false;
  std::shared_ptr<platform::input_method_kit::IMKTextInput> layoutGeometryClient_;
  platform::input_method_kit::TextRange layoutGeometryMarkedRange_{platform::input_method_kit::NSNotFound, 0};
  Task layoutGeometryClearTask_;
  Task textAnimationTask_;
  Task returnTask_;
  std::optional<platform::input_method_kit::Rect> beeRect_;
  bool compositionRectLogged_ = false;
  bool loggedProxyIvars_ = false;
  bool edgeModelsLoaded_ = false;
  std::optional<ime_model::DictationEdges::Models> edgeModels_;
};

}  // namespace tamsel::input_method
