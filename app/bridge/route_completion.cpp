// What spans channel generations and what follows a commit: the reconnect replay of pending
// terminal operations (commits before the abandons that supersede them), supersession, the
// uncertainty record, the route completion of a commit's submit decision, and the route-bound
// Return requests.
#include <unordered_set>

#include "app/bridge/tamsel_ipc_server.h"
#include "ime-model/route/terminal_replay_planner.h"
#include "platform/async/sleep.h"

namespace tamsel::app::bridge {

using platform::Uuid;
using platform::async::Async;
using platform::async::CheckedContinuation;
using protocol::TamselIMERouteCompletionReplyStatus;
using protocol::TamselIMERouteReturnReplyStatus;
using protocol::TamselIMETerminalReplyStatus;
using protocol::TamselToInput;
using Reconciler = ime_model::IMETerminalOperationReconciler;

namespace {

std::string optionalText(std::optional<std::uint64_t> value) { return value ? std::to_string(*value) : "none"; }

}  // namespace

void TamselIPCServer::terminalChannelAvailable(std::uint64_t generation) {
  std::vector<ime_model::IMETerminalReplayNode> nodes;
  std::unordered_set<Uuid> completions;
  std::unordered_set<Uuid> superseded;
  for (const auto& [id, record] : pendingTerminal_) {
    std::optional<Uuid> supersedes;
    if (record.supersededDecision) supersedes = record.supersededDecision->operationID;
    nodes.push_back({id, supersedes});
    completions.insert(id);
    if (supersedes) superseded.insert(*supersedes);
  }
  for (const auto& step : ime_model::IMETerminalReplayPlanner::plan(nodes, completions)) {
    if (const auto* completion = step.as<ime_model::IMETerminalReplayAction::completion>()) {
      sendRouteCompletionIfPossible(completion->operationID);
      continue;
    }
    const Uuid id = step.as<ime_model::IMETerminalReplayAction::base>()->operationID;
    auto found = pendingTerminal_.find(id);
    const bool wasResolved =
        found != pendingTerminal_.end() && found->second.reconciler.state().is<Reconciler::State::resolved>();
    reconcileTerminal(id, Reconciler::Event::channelAvailable{generation});
    if (wasResolved && superseded.contains(id)) replayResolvedDependencyBase(id, generation);
  }
}

void TamselIPCServer::replayResolvedDependencyBase(const Uuid& operationID, std::uint64_t generation) {
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end() || !channel_ || generation != channelGeneration_) return;
  if (!channel_->send(found->second.baseMessage)) {
    closeChannel();
    return;
  }
  log("INPUT LINK: replayed accepted commit dependency id=" + operationID.uuidString() +
      " before correlated abandon generation=" + std::to_string(generation));
}

void TamselIPCServer::retireSupersededPending(const protocol::TamselIMESupersededDecision& decision) {
  if (!pendingTerminal_.contains(decision.operationID)) return;
  finishRecord(decision.operationID, {TamselIMETerminalReplyStatus::rejected}, false);
  log("INPUT LINK: IME-proven abandon retired commit id=" + decision.operationID.uuidString() +
      " revision=" + optionalText(decision.decisionRevision));
}

void TamselIPCServer::recordUncertain(const Uuid& operationID, protocol::TamselIMETerminalOperation operation,
                                      std::string_view reason) {
  log("INPUT LINK: terminal operation=" + std::string(protocol::name(operation)) + " id=" + operationID.uuidString() +
      " outcome=uncertain reason=" + std::string(reason) + "; will not replay");
  if (auto target = delegate()) target->handleIMETerminalUncertain(operationID, operation);
}

Async<bool> TamselIPCServer::resolveSubmit(Uuid operationID, Uuid routeID, bool submit) {
  co_await mainActor().enter();
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end() || !found->second.isCommit || found->second.routeID != routeID) {
    co_return false;
  }
  PendingTerminal& record = found->second;
  const std::uint64_t before = record.submitDecision.revision;
  if (record.submitDecision.resolve(submit) != before) {
    record.completionOutcome.reset();
    record.completionOutcomeRevision.reset();
  }
  if (record.completionOutcome && record.completionOutcomeRevision == record.submitDecision.revision) {
    const bool outcome = *record.completionOutcome;
    pendingTerminal_.erase(found);
    co_return outcome;
  }
  std::function<void(CheckedContinuation<bool>)> registration = [this, operationID](CheckedContinuation<bool> waiter) {
    auto entry = pendingTerminal_.find(operationID);
    // One waiter per record: an earlier caller still waiting is answered false.
    auto earlier = std::exchange(entry->second.completionContinuation, std::move(waiter));
    if (earlier) earlier->resume(false);
    sendRouteCompletionIfPossible(operationID);
  };
  auto completed = platform::async::withCheckedContinuation<bool>(std::move(registration));
  co_return co_await completed;
}

Async<void> TamselIPCServer::upgradeSubmit(Uuid operationID, Uuid routeID) {
  co_await mainActor().enter();
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end() || !found->second.isCommit || found->second.routeID != routeID) co_return;
  PendingTerminal& record = found->second;
  const std::uint64_t before = record.submitDecision.revision;
  if (record.submitDecision.upgradeToSubmit() != before) {
    record.completionOutcome.reset();
    record.completionOutcomeRevision.reset();
  }
  sendRouteCompletionIfPossible(operationID);
}

void TamselIPCServer::sendRouteCompletionIfPossible(const Uuid& operationID) {
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end()) return;
  PendingTerminal& record = found->second;
  if (!record.isCommit || !record.terminalAccepted || !record.submitDecision.isKnown || record.completionOutcome ||
      !record.routeID || !channel_) {
    return;
  }
  const std::uint64_t generation = channelGeneration_;
  const std::uint64_t revision = record.submitDecision.revision;
  if (record.lastCompletionGeneration == generation && record.lastCompletionRevision == revision) return;
  record.lastCompletionGeneration = generation;
  record.lastCompletionRevision = revision;
  const bool submit = record.submitDecision.submit;
  if (!channel_->send({TamselToInput::ResolveSubmit{operationID, *record.routeID, revision, submit}})) {
    closeChannel();
    return;
  }
  log("INPUT LINK: route completion reconcile id=" + operationID.uuidString() + " generation=" +
      std::to_string(generation) + " revision=" + std::to_string(revision) + " submit=" + (submit ? "true" : "false"));
  platform::async::spawn(mainActor().executor(),
                         completionTimer(weak_from_this(), operationID, generation, revision, environment_.clock));
}

Async<void> TamselIPCServer::completionTimer(std::weak_ptr<TamselIPCServer> weak, Uuid operationID,
                                             std::uint64_t generation, std::uint64_t decisionRevision,
                                             platform::Clock* clock) {
  auto slept = co_await platform::async::sleep(acknowledgementTimeout, *clock);
  if (!slept) co_return;
  if (auto server = weak.lock()) server->expireRouteCompletion(operationID, generation, decisionRevision);
}

void TamselIPCServer::expireRouteCompletion(const Uuid& operationID, std::uint64_t generation,
                                            std::uint64_t decisionRevision) {
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end()) return;
  const PendingTerminal& record = found->second;
  const bool answered =
      record.lastCompletionReplyGeneration == generation && record.lastCompletionReplyRevision == decisionRevision;
  if (record.completionOutcome || record.lastCompletionGeneration != generation ||
      record.lastCompletionRevision != decisionRevision || answered || generation != channelGeneration_ || !channel_) {
    return;
  }
  log("INPUT LINK: route completion id=" + operationID.uuidString() +
      " acknowledgement timed out; recycling generation without resolving");
  closeChannel();
}

void TamselIPCServer::handleRouteCompletionReply(const protocol::InputToTamsel::RouteCompletionReply& reply,
                                                 std::uint64_t generation) {
  auto found = pendingTerminal_.find(reply.operationID);
  if (found == pendingTerminal_.end() || !found->second.isCommit) return;
  PendingTerminal& record = found->second;
  if (!record.submitDecision.acceptsReply(reply.decisionRevision)) {
    log("INPUT LINK: ignoring stale route completion id=" + reply.operationID.uuidString() +
        " replyRevision=" + std::to_string(reply.decisionRevision) +
        " currentRevision=" + std::to_string(record.submitDecision.revision));
    return;
  }
  record.lastCompletionReplyGeneration = generation;
  record.lastCompletionReplyRevision = reply.decisionRevision;
  switch (reply.status) {
    case TamselIMERouteCompletionReplyStatus::rejected:
      finishRecord(reply.operationID, {TamselIMETerminalReplyStatus::rejected}, false);
      break;
    case TamselIMERouteCompletionReplyStatus::accepted:
    case TamselIMERouteCompletionReplyStatus::duplicate:
      if (record.completionContinuation) {
        auto waiter = std::exchange(record.completionContinuation, std::nullopt);
        pendingTerminal_.erase(found);
        waiter->resume(true);
      } else {
        record.completionOutcome = true;
        record.completionOutcomeRevision = reply.decisionRevision;
      }
      break;
    case TamselIMERouteCompletionReplyStatus::deferred:
      log("INPUT LINK: route completion id=" + reply.operationID.uuidString() +
          " deferred until exact attachment resumes");
      break;
  }
}

void TamselIPCServer::handleRouteReturnRequest(const Uuid& operationID, std::uint64_t decisionRevision,
                                               std::uint64_t generation) {
  auto reply = [&](TamselIMERouteReturnReplyStatus status) {
    return channel_ && channel_->send({TamselToInput::RouteReturnReply{operationID, decisionRevision, status}});
  };
  auto found = pendingTerminal_.find(operationID);
  const bool valid = found != pendingTerminal_.end() && found->second.isCommit && found->second.terminalAccepted &&
                     found->second.submitDecision.isKnown && found->second.submitDecision.submit &&
                     found->second.submitDecision.revision == decisionRevision;
  if (!valid) {
    reply(TamselIMERouteReturnReplyStatus::rejected);
    return;
  }
  if (found->second.returnPostedRevision == decisionRevision) {
    reply(TamselIMERouteReturnReplyStatus::duplicate);
    return;
  }
  auto target = delegate();
  if (!target || !target->handleIMERouteReturnAuthorized(operationID)) {
    reply(TamselIMERouteReturnReplyStatus::rejected);
    return;
  }
  // The delegate may have changed the map: look the record up again.
  found = pendingTerminal_.find(operationID);
  if (found != pendingTerminal_.end()) found->second.returnPostedRevision = decisionRevision;
  if (!reply(TamselIMERouteReturnReplyStatus::accepted) && generation == channelGeneration_) {
    closeChannel();  // the input method reconnects and asks again; then it hears "duplicate"
  }
}

}  // namespace tamsel::app::bridge
