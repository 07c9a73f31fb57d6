// Terminal operations: each is registered under its id, sent on the current channel generation,
// given 2 seconds to be acknowledged, and sent again on the next generation when the channel drops
// or the acknowledgement is late, until the input method resolves it. With no input method to take
// it (none connected, or the last one's process ended) it is refused at once instead
// (input_method_presence.cpp), and the session keeps the text. The delivery machine of each
// operation decides when to send and what a reply means; this file carries out its actions.
#include "app/bridge/tamsel_ipc_server.h"

#include "ime-model/route/terminal_replay_planner.h"
#include "platform/async/sleep.h"

namespace tamsel::app::bridge {

using platform::Uuid;
using platform::async::Async;
using platform::async::CheckedContinuation;
using protocol::TamselIMETerminalOperation;
using protocol::TamselIMETerminalReplyStatus;
using protocol::TamselToInput;
using Reconciler = ime_model::IMETerminalOperationReconciler;

Async<bool> TamselIPCServer::beginCommitText(std::string text, Uuid operationID, Uuid routeID, bool submit,
                                             std::uint32_t returnDelayMs) {
  TamselToInput message{TamselToInput::CommitText{operationID, routeID, std::move(text), submit, returnDelayMs}};
  auto terminal = performTerminal(TamselIMETerminalOperation::commitText, operationID, std::move(message), routeID,
                                  submit, std::nullopt);
  co_return co_await terminal;
}

Async<bool> TamselIPCServer::stopDictating(Uuid routeID) {
  const Uuid operationID = Uuid::random();
  auto terminal = performTerminal(TamselIMETerminalOperation::clearMarkedText, operationID,
                                  {TamselToInput::StopDictating{operationID, routeID}}, std::nullopt, false,
                                  std::nullopt);
  co_return co_await terminal;
}

Async<bool> TamselIPCServer::abandonRoute(Uuid routeID) {
  co_await mainActor().enter();
  std::vector<const std::pair<const Uuid, PendingTerminal>*> open;
  for (const auto& entry : pendingTerminal_) {
    if (entry.second.isCommit && entry.second.routeID == routeID && !entry.second.completionOutcome) {
      open.push_back(&entry);
    }
  }
  if (open.size() > 1) {
    log("INPUT LINK: refusing ambiguous abandon route=" + routeID.uuidString() +
        " pendingCommits=" + std::to_string(open.size()));
    co_return false;
  }
  std::optional<protocol::TamselIMESupersededDecision> superseded;
  if (open.size() == 1) {
    const PendingTerminal& commit = open.front()->second;
    const auto* base = commit.baseMessage.value.as<TamselToInput::CommitText>();
    superseded = protocol::TamselIMESupersededDecision{
        open.front()->first, ime_model::IMESupersededDecisionRevision::resolve(
                                 commit.lastCompletionRevision, commit.terminalAccepted, base && base->submit)};
  }
  const Uuid operationID = Uuid::random();
  auto terminal = performTerminal(TamselIMETerminalOperation::abandonRoute, operationID,
                                  {TamselToInput::AbandonRoute{operationID, routeID, superseded}}, std::nullopt, false,
                                  superseded);
  co_return co_await terminal;
}

Async<bool> TamselIPCServer::withdrawUnsentCommit(Uuid operationID) {
  co_await mainActor().enter();
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end() || !found->second.isCommit || found->second.lastBaseGeneration) co_return false;
  log("INPUT LINK: commit id=" + operationID.uuidString() + " withdrawn: never sent, no input method took it");
  finishRecord(operationID, {TamselIMETerminalReplyStatus::rejected}, false);
  co_return true;
}

Async<bool> TamselIPCServer::performTerminal(TamselIMETerminalOperation operation, Uuid operationID,
                                             TamselToInput message, std::optional<Uuid> routeID, bool submit,
                                             std::optional<protocol::TamselIMESupersededDecision> superseded) {
  co_await mainActor().enter();
  desired_ = {};  // a reconnect replays nothing of the ending dictation
  replayRequested_ = false;
  if (!channel_ && inputMethodGone_) {
    // No input method to take it now, and none whose return would: the caller keeps the text.
    log("INPUT LINK: terminal operation=" + std::string(protocol::name(operation)) + " id=" + operationID.uuidString() +
        " refused: no Tamsel Input is connected");
    co_return false;
  }
  // Registered and first sent without yielding, so no reply or channel event comes in between.
  std::function<void(CheckedContinuation<TerminalDelivery>)> registration =
      [&](CheckedContinuation<TerminalDelivery> continuation) {
        registerTerminal(operation, operationID, message, routeID, submit, superseded, std::move(continuation));
      };
  auto delivered = platform::async::withCheckedContinuation<TerminalDelivery>(std::move(registration));
  const std::weak_ptr<TamselIPCServer> weak = weak_from_this();
  const TerminalDelivery delivery = co_await delivered;
  const bool accepted = delivery.acknowledged != TamselIMETerminalReplyStatus::rejected;
  if (weak.expired()) co_return accepted;  // answered by the server's end
  log("INPUT LINK: terminal operation=" + std::string(protocol::name(operation)) + " id=" + operationID.uuidString() +
      " ack=" + (accepted ? "accepted" : "rejected"));
  if (!accepted) recordUncertain(operationID, operation, "IME rejected terminal operation");
  co_return accepted;
}

void TamselIPCServer::registerTerminal(TamselIMETerminalOperation operation, const Uuid& operationID,
                                       const TamselToInput& message, std::optional<Uuid> routeID, bool submit,
                                       std::optional<protocol::TamselIMESupersededDecision> superseded,
                                       CheckedContinuation<TerminalDelivery> continuation) {
  // An id already pending: its callers are answered before the new operation takes the id.
  if (pendingTerminal_.contains(operationID)) finishRecord(operationID, {TamselIMETerminalReplyStatus::rejected}, false);
  PendingTerminal record;
  record.operation = operation;
  record.baseMessage = message;
  record.isCommit = routeID.has_value();
  (void)record.reconciler.handle(Reconciler::Event::begin{operationID});
  record.terminalContinuation = std::move(continuation);
  record.routeID = routeID;
  record.submitDecision = ime_model::MonotonicSubmitDecision(submit);
  record.supersededDecision = superseded;
  pendingTerminal_.insert_or_assign(operationID, std::move(record));
  if (channel_) reconcileTerminal(operationID, Reconciler::Event::channelAvailable{channelGeneration_});
}

void TamselIPCServer::reconcileTerminal(const Uuid& operationID, const Reconciler::Event& event) {
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end()) return;
  const auto actions = found->second.reconciler.handle(event);
  for (const auto& action : actions) applyTerminalReconciliation(action);
}

void TamselIPCServer::applyTerminalReconciliation(const Reconciler::Action& action) {
  if (const auto* send = action.as<Reconciler::Action::send>()) {
    auto found = pendingTerminal_.find(send->operationID);
    if (found == pendingTerminal_.end() || !channel_ || send->generation != channelGeneration_) return;
    found->second.lastBaseGeneration = send->generation;
    const TamselToInput message = found->second.baseMessage;
    if (channel_->send(message)) {
      reconcileTerminal(send->operationID, Reconciler::Event::sendSucceeded{send->operationID, send->generation});
      platform::async::spawn(mainActor().executor(), acknowledgementTimer(weak_from_this(), send->operationID,
                                                                          send->generation, environment_.clock));
    } else {
      reconcileTerminal(send->operationID, Reconciler::Event::sendFailed{send->operationID, send->generation});
      closeChannel();  // the operation goes again after the input method reconnects
    }
  } else if (const auto* resolve = action.as<Reconciler::Action::resolve>()) {
    auto found = pendingTerminal_.find(resolve->operationID);
    if (found == pendingTerminal_.end()) return;
    if (resolve->resolution == Reconciler::Resolution::rejected) {
      finishRecord(resolve->operationID, {TamselIMETerminalReplyStatus::rejected}, false);
      return;
    }
    PendingTerminal& record = found->second;
    // The text is in the field: out of the journal before anything else, so that a kill from here
    // on does not keep it in the Scratchpad as well. Logged first: a log without the line means
    // the entry is still there.
    if (record.isCommit && record.routeID && environment_.journal) {
      log("INPUT LINK: commit id=" + resolve->operationID.uuidString() + " in the field: out of the journal");
      environment_.journal->remove(*record.routeID);
    }
    record.terminalAccepted = true;
    auto waiter = std::exchange(record.terminalContinuation, std::nullopt);
    const bool isCommit = record.isCommit;
    const auto superseded = record.supersededDecision;
    if (!isCommit) pendingTerminal_.erase(found);  // a commit stays for its route completion
    if (superseded) retireSupersededPending(*superseded);
    if (waiter) waiter->resume({TamselIMETerminalReplyStatus::accepted});
    if (isCommit) sendRouteCompletionIfPossible(resolve->operationID);
  } else if (const auto* conflict = action.as<Reconciler::Action::conflict>()) {
    log("INPUT LINK: terminal operation conflict existing=" + conflict->existingOperationID.uuidString() +
        " incoming=" + conflict->incomingOperationID.uuidString());
  }
}

void TamselIPCServer::finishRecord(const Uuid& operationID, TerminalDelivery delivery, bool completion) {
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end()) return;
  auto terminal = std::exchange(found->second.terminalContinuation, std::nullopt);
  auto completionWaiter = std::exchange(found->second.completionContinuation, std::nullopt);
  pendingTerminal_.erase(found);
  if (terminal) terminal->resume(delivery);
  if (completionWaiter) completionWaiter->resume(completion);
}

void TamselIPCServer::closeChannel() {
  if (channel_) channel_->close();  // its close notice reaches handleChannelClosed through the main queue
}

Async<void> TamselIPCServer::acknowledgementTimer(std::weak_ptr<TamselIPCServer> weak, Uuid operationID,
                                                  std::uint64_t generation, platform::Clock* clock) {
  auto slept = co_await platform::async::sleep(acknowledgementTimeout, *clock);
  if (!slept) co_return;
  if (auto server = weak.lock()) server->expireTerminalOperation(operationID, generation);
}

void TamselIPCServer::expireTerminalOperation(const Uuid& operationID, std::uint64_t generation) {
  auto found = pendingTerminal_.find(operationID);
  if (found == pendingTerminal_.end() || found->second.lastBaseGeneration != generation ||
      generation != channelGeneration_ || !channel_) {
    return;
  }
  const auto* waiting = found->second.reconciler.state().as<Reconciler::State::awaitingReply>();
  if (!waiting || waiting->operationID != operationID || waiting->generation != generation) return;  // deferred too
  log("INPUT LINK: terminal operation id=" + operationID.uuidString() +
      " acknowledgement timed out; recycling generation without resolving");
  closeChannel();
}

void TamselIPCServer::handleTerminalReply(const Uuid& operationID, TamselIMETerminalReplyStatus status,
                                          std::uint64_t generation) {
  static constexpr Reconciler::Reply replies[] = {Reconciler::Reply::accepted, Reconciler::Reply::deferred,
                                                  Reconciler::Reply::duplicate, Reconciler::Reply::rejected};
  reconcileTerminal(operationID,
                    Reconciler::Event::reply{operationID, generation, replies[static_cast<std::size_t>(status)]});
  if (status == TamselIMETerminalReplyStatus::deferred) {
    log("INPUT LINK: terminal operation id=" + operationID.uuidString() + " deferred until exact target resumes");
  }
}

void TamselIPCServer::terminalChannelClosed(std::uint64_t generation) {
  std::vector<Uuid> ids;
  for (const auto& entry : pendingTerminal_) ids.push_back(entry.first);
  for (const Uuid& id : ids) reconcileTerminal(id, Reconciler::Event::channelClosed{generation});
}

}  // namespace tamsel::app::bridge
