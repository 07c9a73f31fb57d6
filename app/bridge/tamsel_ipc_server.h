#pragma once
// The application's end of the local socket to the input method: it listens on "tamsel.sock",
// checks every process that connects, keeps exactly one current channel, numbers channels with a
// generation so that every request knows on which channel it was made, dispatches what the input
// method says to its handlers and the delegate, and carries the outbound side: the desired
// presentation with its replay after a reconnect, the phase requests, and the terminal operations
// (commit, clear, abandon) with their route completions, which survive reconnects of a live input
// method and are refused once its process has ended. One input method holds the channel at a time.
//
// Two choices of this server where a caller could otherwise wait forever:
// - a terminal operation begun under an id that is already pending first answers the earlier
//   record's callers (its terminal waiter as a rejection, its completion waiter false);
// - a second resolveSubmit while one waits for the same operation answers the earlier caller false
//   and keeps the newer.
//
// Threads: all state belongs to the main actor. The listener's accept thread only checks the peer
// and makes the connection, with a part of its own (the accept side), so it never holds the server
// and its last reference always goes on the main actor; each connection's threads only post its
// admission, messages and close to the main queue, in order. Waits (the 2-second phase time-out)
// sleep on the given clock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/bridge/delivery_journal.h"
#include "app/bridge/input_method_hooks.h"
#include "app/bridge/tamsel_ipc_server_delegate.h"
#include "common/bundle_info.h"
#include "common/ime_phase.h"
#include "ime-model/route/monotonic_submit_decision.h"
#include "ime-model/route/terminal_operation_reconciler.h"
#include "platform/async/continuation.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/os/peer_identity.h"
#include "platform/os/pre_trust_guard.h"
#include "platform/os/uuid.h"
#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/input_link/tamsel_to_input.h"
#include "protocol/links/input_link_server_connection.h"

namespace tamsel::platform {
class TamselSocketListener;
}

namespace tamsel::app::bridge {

class TamselIPCServer : public std::enable_shared_from_this<TamselIPCServer> {
 public:
  using Channel = std::shared_ptr<protocol::InputLinkServerConnection>;

  // The server's own record of the field around the caret (not the accessibility reading).
  struct InsertionContext {
    std::string before;
    std::string after;
    std::optional<std::int64_t> caretUTF16;
    bool operator==(const InsertionContext&) const = default;
  };
  struct MarkedText {
    std::string text;
    std::int64_t frozenUTF16 = 0;
    std::uint32_t animationBudgetMs = 0;
    bool operator==(const MarkedText&) const = default;
  };
  // The latest value of each member that a session set; absent means nothing to show or restore.
  struct DesiredPresentation {
    std::optional<InsertionContext> insertionContext;
    std::optional<common::ImePhase> phase;
    std::optional<platform::Uuid> routeID;
    std::optional<MarkedText> markedText;
    std::optional<bool> submitPending;
    std::optional<float> audioLevel;
    bool operator==(const DesiredPresentation&) const = default;
  };
  // One phase request in flight: answered exactly once, by its reply, its time-out or the end of
  // its generation, whichever comes first (always after its entry has left pendingPhase).
  struct PendingPhase {
    std::uint64_t generation = 0;
    platform::async::CheckedContinuation<std::string> continuation;
  };

  // What a waiting terminal operation is resumed with: its resolution as a reply status (accepted
  // or rejected).
  struct TerminalDelivery {
    protocol::TamselIMETerminalReplyStatus acknowledged = protocol::TamselIMETerminalReplyStatus::rejected;
  };
  // One registered terminal operation. Waiters are taken out (made absent) when resumed.
  struct PendingTerminal {
    protocol::TamselIMETerminalOperation operation = protocol::TamselIMETerminalOperation::commitText;
    protocol::TamselToInput baseMessage;  // every send and re-send uses it unchanged
    bool isCommit = false;
    ime_model::IMETerminalOperationReconciler reconciler;
    std::optional<platform::async::CheckedContinuation<TerminalDelivery>> terminalContinuation;
    std::optional<platform::Uuid> routeID;
    ime_model::MonotonicSubmitDecision submitDecision{false};
    std::optional<platform::async::CheckedContinuation<bool>> completionContinuation;
    std::optional<bool> completionOutcome;  // an accepted completion that came before anybody waited
    std::optional<std::uint64_t> completionOutcomeRevision;
    bool terminalAccepted = false;
    std::optional<std::uint64_t> lastBaseGeneration;
    std::optional<std::uint64_t> lastCompletionGeneration;
    std::optional<std::uint64_t> lastCompletionRevision;
    std::optional<std::uint64_t> lastCompletionReplyGeneration;
    std::optional<std::uint64_t> lastCompletionReplyRevision;
    std::optional<std::uint64_t> returnPostedRevision;
    std::optional<protocol::TamselIMESupersededDecision> supersededDecision;  // an abandon's
  };

  // What the server needs of the program around it. Immutable once the server exists.
  struct Environment {
    platform::async::MainActor* mainActor = nullptr;
    platform::Clock* clock = nullptr;  // the phase time-outs
    platform::Clock* linkClock = nullptr;  // the connections' outbox waits
    // Whether this process is the installation's application (only it may own the socket).
    std::function<bool()> runsInsideApplication;
    std::function<std::optional<std::string>()> socketPath;
    std::string inputMethodIdentifier;  // what a connecting peer must be
    platform::Installation installation;
    common::BundleInfo ownInfo;  // this build's keys ("TamselGitSHA", versions)
    std::string serverName;      // for the welcome
    std::function<void(std::string_view line)> log;  // one "APP" line of the text log
    std::shared_ptr<InputMethodHooks> hooks;
    // The texts awaiting delivery: a commit the input method accepted leaves it first, before
    // anything else is done with the answer (none: no journal).
    std::shared_ptr<const DeliveryJournal> journal;
  };

  static constexpr int listenBacklog = 4;
  static constexpr std::chrono::seconds phaseTimeout{2};
  static constexpr std::chrono::seconds acknowledgementTimeout{2};  // terminal operations, route completions

  static std::shared_ptr<TamselIPCServer> make(Environment environment);
  // The server's end answers whoever still waits on it, as the end of a channel would: each
  // pending phase request with no client, each terminal operation as rejected and its route
  // completion false (the awaiting operations touch nothing of the server afterwards). It also stops
  // the listening (the socket file goes with it) and closes the channel, whose threads would
  // otherwise run on.
  ~TamselIPCServer();
  TamselIPCServer(const TamselIPCServer&) = delete;
  TamselIPCServer& operator=(const TamselIPCServer&) = delete;
  // The program's environment: the main actor, the continuous clock, this installation and the text
  // log (serverName is the host name, "Computer" when there is none). The application object makes the
  // program's one server over it with the input method's hooks; everything else is handed that one.
  static Environment programEnvironment();

  // --- Start and channels (main actor) ---

  // Begins listening; does nothing once listening; tries again after a failure.
  void start();
  // Stops listening and removes the socket file, unless another listener has taken the path over
  // since: the process ends without teardown, so nothing else would. Channels already made stay
  // up. Does nothing while not listening; start() may listen again.
  void close();
  bool isListening() const { return listener_ != nullptr; }

  const Channel& channel() const { return channel_; }
  // Whether an input method is connected and alive: a channel whose peer has neither hung up nor
  // ended. The channel's own close notice may still be on its way to the main queue.
  bool hasLiveInputMethod() const;
  // Whether the last input method has ended (or none has connected yet): terminal operations are
  // refused at once until one connects, since no field can take them.
  bool inputMethodGone() const { return inputMethodGone_; }
  std::uint64_t channelGeneration() const { return channelGeneration_; }
  std::uint64_t connectionGeneration() const { return connectionGeneration_; }
  bool inputMethodReportsClient() const { return inputMethodReportsClient_; }
  const std::optional<protocol::TamselIMEClientSelection>& lastClientSelection() const { return lastClientSelection_; }
  const DesiredPresentation& desired() const { return desired_; }
  std::size_t pendingPhaseCount() const { return pendingPhase_.size(); }

  // Held weakly: the coordinator sets itself when it starts and clears it when it stops.
  void setDelegate(std::weak_ptr<TamselIPCServerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Entry points of the channel callbacks (main actor). `pidfd` names the peer as it was at accept.
  void attachChannel(const Channel& connection, std::shared_ptr<const int> pidfd = nullptr);
  // The process behind a closed channel has ended (main actor): what waits on it is refused.
  void inputMethodEnded(const Channel& closed, std::optional<std::int32_t> pid);
  // Whether the process behind `pidfd` has ended, waiting up to `waitMs` for it (any thread).
  static bool processEnded(int pidfd, int waitMs);
  // The kernel reports a process's end just after it closed its sockets: this bounds that gap.
  static constexpr int endReportWaitMs = 1000;
  void incompatibleInputMethod(std::optional<std::int32_t> pid, std::shared_ptr<const int> pidfd,
                               const protocol::InputLinkServerConnection::Admission& admission);
  void handleInbound(const protocol::InputToTamsel& message, const Channel& from);
  void handleChannelClosed(const Channel& connection);
  void onImeKeyEvent(std::string_view eventType, std::uint32_t keyCode, std::string_view characters);

  // --- Presentation (main actor): store the value, send it now unless a replay runs ---

  void setMarkedText(std::string text, std::int64_t frozenUTF16, std::uint32_t animationBudgetMs);
  void setSubmitPending(bool pending);
  void setInsertionContext(std::string before, std::string after, std::optional<std::int64_t> caretUTF16);
  void setAudioLevel(float level);
  // Starts a replay of the desired route on generation g, when there is one to restore.
  void requestReplay(std::uint64_t generation);
  bool isReplaying() const { return replayTask_.has_value(); }

  // --- Phase requests ---

  // The route's phase (hops to the main actor): answers the bound client, empty for none.
  platform::async::Async<std::string> setPhase(common::ImePhase phase, platform::Uuid routeID);
  // One request on `channel` of `generation` (main actor); the empty string when either has gone.
  platform::async::Async<std::string> requestPhase(common::ImePhase phase, platform::Uuid routeID,
                                                   bool allowFreshClaim, std::uint64_t generation, Channel channel);
  // Answers with the empty string every request of generation g (all when none).
  void completePendingPhase(std::optional<std::uint64_t> generation);
  void expirePhaseRequest(std::uint64_t reqId);

  // --- Terminal operations (each hops to the main actor; answers whether the input method did it) ---

  platform::async::Async<bool> performTerminal(protocol::TamselIMETerminalOperation operation,
                                               platform::Uuid operationID, protocol::TamselToInput message,
                                               std::optional<platform::Uuid> routeID, bool submit,
                                               std::optional<protocol::TamselIMESupersededDecision> superseded);
  platform::async::Async<bool> beginCommitText(std::string text, platform::Uuid operationID, platform::Uuid routeID,
                                               bool submit, std::uint32_t returnDelayMs);
  platform::async::Async<bool> stopDictating(platform::Uuid routeID);
  platform::async::Async<bool> abandonRoute(platform::Uuid routeID);
  // A commit never sent on any connection is answered as rejected and forgotten (TextPresentation).
  platform::async::Async<bool> withdrawUnsentCommit(platform::Uuid operationID);
  // The session settles a commit's submit decision and waits for the route completion outcome.
  platform::async::Async<bool> resolveSubmit(platform::Uuid operationID, platform::Uuid routeID, bool submit);
  // The session turns a commit's decision into submit (a late Return); nothing is awaited.
  platform::async::Async<void> upgradeSubmit(platform::Uuid operationID, platform::Uuid routeID);

  // Main actor: the channel events and replies of the terminal operations.
  void handleTerminalReply(const platform::Uuid& operationID, protocol::TamselIMETerminalReplyStatus status,
                           std::uint64_t generation);
  void terminalChannelClosed(std::uint64_t generation);
  void terminalChannelAvailable(std::uint64_t generation);
  void handleRouteCompletionReply(const protocol::InputToTamsel::RouteCompletionReply& reply, std::uint64_t generation);
  void handleRouteReturnRequest(const platform::Uuid& operationID, std::uint64_t decisionRevision,
                                std::uint64_t generation);
  void expireTerminalOperation(const platform::Uuid& operationID, std::uint64_t generation);
  void expireRouteCompletion(const platform::Uuid& operationID, std::uint64_t generation, std::uint64_t decisionRevision);
  const std::map<platform::Uuid, PendingTerminal>& pendingTerminal() const { return pendingTerminal_; }

  // The main-thread actor the server lives on.
  platform::async::MainActor& mainActor() const { return *environment_.mainActor; }

 private:
  explicit TamselIPCServer(Environment environment);

  void log(std::string_view line) const;
  std::shared_ptr<TamselIPCServerDelegate> delegate() const { return delegate_.lock(); }
  struct AcceptSide;
  static void accept(AcceptSide& side, const std::weak_ptr<TamselIPCServer>& server, int fd);
  void handlePhaseReply(const protocol::InputToTamsel::PhaseReply& reply);
  void logIncompatibility(std::optional<std::int32_t> pid, const std::string& reason);
  void terminateIfStale(std::int32_t pid, int pidfd);
  bool sendNow(const protocol::TamselToInput& message);
  void registerPhaseRequest(std::uint64_t reqId, std::uint64_t generation,
                            const protocol::TamselToInput& message,
                            platform::async::CheckedContinuation<std::string> continuation);
  void registerTerminal(protocol::TamselIMETerminalOperation operation, const platform::Uuid& operationID,
                        const protocol::TamselToInput& message, std::optional<platform::Uuid> routeID, bool submit,
                        std::optional<protocol::TamselIMESupersededDecision> superseded,
                        platform::async::CheckedContinuation<TerminalDelivery> continuation);
  void reconcileTerminal(const platform::Uuid& operationID, const ime_model::IMETerminalOperationReconciler::Event& event);
  void applyTerminalReconciliation(const ime_model::IMETerminalOperationReconciler::Action& action);
  void retireSupersededPending(const protocol::TamselIMESupersededDecision& decision);
  void recordUncertain(const platform::Uuid& operationID, protocol::TamselIMETerminalOperation operation,
                       std::string_view reason);
  void replayResolvedDependencyBase(const platform::Uuid& operationID, std::uint64_t generation);
  void sendRouteCompletionIfPossible(const platform::Uuid& operationID);
  // Removes the record and answers both of its waiters: the terminal one with `delivery`, the
  // completion one with `completion`.
  void finishRecord(const platform::Uuid& operationID, TerminalDelivery delivery, bool completion);
  void closeChannel();
  // A second live input method while one that serves a field holds the channel: refused, with a
  // line naming both, and asked to leave (SIGTERM through `pidfd`); it can serve no field.
  bool refuseSecondInputMethod(const Channel& connection, std::optional<std::int32_t> pid,
                               const std::shared_ptr<const int>& pidfd);
  static platform::async::Async<void> acknowledgementTimer(std::weak_ptr<TamselIPCServer> server,
                                                           platform::Uuid operationID, std::uint64_t generation,
                                                           platform::Clock* clock);
  static platform::async::Async<void> completionTimer(std::weak_ptr<TamselIPCServer> server,
                                                      platform::Uuid operationID, std::uint64_t generation,
                                                      std::uint64_t decisionRevision, platform::Clock* clock);
  static platform::async::Async<void> runReplayLoop(std::weak_ptr<TamselIPCServer> server, std::uint64_t generation);
  static platform::async::Async<void> phaseTimeoutTask(std::weak_ptr<TamselIPCServer> server, std::uint64_t reqId,
                                                       platform::Clock* clock);

  const Environment environment_;
  std::shared_ptr<AcceptSide> acceptSide_;  // also this build's description, for the log

  std::weak_ptr<TamselIPCServerDelegate> delegate_;
  std::shared_ptr<platform::TamselSocketListener> listener_;
  Channel channel_;
  std::shared_ptr<const int> channelPidfd_;  // the current channel's peer, as it was at accept
  std::optional<std::int32_t> channelPid_;
  const void* lastClosed_ = nullptr;  // the last current channel that closed (compared, never used)
  bool inputMethodGone_ = true;
  std::optional<std::string> lastSecondRefusal_;
  // What the current channel's input method said: a field's client (it is the desktop's engine),
  // or that it is leaving.
  bool channelServedClient_ = false;
  bool channelLeaving_ = false;
  std::uint64_t channelGeneration_ = 0;
  std::map<std::uint64_t, PendingPhase> pendingPhase_;
  std::map<platform::Uuid, PendingTerminal> pendingTerminal_;
  std::uint64_t phaseSeq_ = 0;
  DesiredPresentation desired_;
  std::optional<platform::async::Task<void>> replayTask_;
  std::optional<std::uint64_t> replayGeneration_;
  bool replayRequested_ = false;
  std::optional<std::string> lastIncompatibility_;
  std::set<std::int32_t> terminatedStaleInputMethods_;
  bool inputMethodReportsClient_ = false;
  std::uint64_t connectionGeneration_ = 0;
  std::optional<protocol::TamselIMEClientSelection> lastClientSelection_;
};

// "dictating" or "finalizing", as the phase travels.
std::string_view phaseText(common::ImePhase phase);

}  // namespace tamsel::app::bridge
