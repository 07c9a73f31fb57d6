#include "input-method/ime_dispatch.h"

#include <algorithm>


namespace tamsel::input_method {

using protocol::InputToTamsel;
using protocol::TamselToInput;
using Ledger = ime_model::IMEDecisionCompletionStatus;
using Kind = Bridge::TerminalDisposition::Kind;

namespace {

Ledger toLedger(protocol::TamselIMERouteCompletionReplyStatus status) {
  switch (status) {
    case protocol::TamselIMERouteCompletionReplyStatus::deferred: return Ledger::deferred;
    case protocol::TamselIMERouteCompletionReplyStatus::accepted: return Ledger::accepted;
    case protocol::TamselIMERouteCompletionReplyStatus::duplicate: return Ledger::duplicate;
    case protocol::TamselIMERouteCompletionReplyStatus::rejected: return Ledger::rejected;
  }
  return Ledger::rejected;
}

protocol::TamselIMERouteCompletionReplyStatus fromLedger(Ledger status) {
  switch (status) {
    case Ledger::deferred: return protocol::TamselIMERouteCompletionReplyStatus::deferred;
    case Ledger::accepted: return protocol::TamselIMERouteCompletionReplyStatus::accepted;
    case Ledger::duplicate: return protocol::TamselIMERouteCompletionReplyStatus::duplicate;
    case Ledger::rejected: return protocol::TamselIMERouteCompletionReplyStatus::rejected;
  }
  return protocol::TamselIMERouteCompletionReplyStatus::rejected;
}

InputToTamsel terminalReply(const platform::Uuid& id, protocol::TamselIMETerminalReplyStatus status) {
  return InputToTamsel{InputToTamsel::TerminalReply{id, status}};
}
InputToTamsel completionReply(const platform::Uuid& id, std::uint64_t revision,
                              protocol::TamselIMERouteCompletionReplyStatus status) {
  return InputToTamsel{InputToTamsel::RouteCompletionReply{id, revision, status}};
}

bool resolved(protocol::TamselIMETerminalReplyStatus status) {
  return status == protocol::TamselIMETerminalReplyStatus::accepted ||
         status == protocol::TamselIMETerminalReplyStatus::rejected;
}

}  // namespace

ImeDispatch::ImeDispatch(Bridge& bridge, MainStallWatchdog& watchdog, std::function<void(std::function<void()>)> main,
                         std::function<void(const std::string&)> log, AppClientFactory::Send sendToApp)
    : bridge_(bridge), watchdog_(watchdog), main_(std::move(main)), log_(std::move(log)), sendToApp_(std::move(sendToApp)) {
  bridge_.setTerminalSink(
      {.settleDeferredTerminal = [this](const platform::Uuid& id,
                                        const Bridge::TerminalDisposition& disposition) { settleDeferredTerminal(id, disposition); },
       .routeCompletion = [this](const platform::Uuid& id, std::uint64_t revision, CompletionStatus status) {
         auto recorded = recordRouteCompletion(id, revision, status);
         if (sendToApp_) sendToApp_(completionReply(id, revision, recorded));
       }});
  bridge_.setMarkWork([this](const std::string& label) { watchdog_.mark(label); });
}

void ImeDispatch::welcomed(AppClientFactory::Send send) {
  main_([this, send = std::move(send)] {
    watchdog_.during("app welcome", [&] {
      if (bridge_.bestActiveEntry()) send(InputToTamsel{InputToTamsel::Attach{}});
    });
  });
}

void ImeDispatch::handle(const TamselToInput& message, AppClientFactory::Send send) {
  if (const auto* phase = message.value.as<TamselToInput::SetPhase>()) {
    log_("INPUT LINK: setPhase " + std::string(phase->phase == "finalizing" ? "finalizing" : "dictating"));
  } else if (const auto* pending = message.value.as<TamselToInput::SetSubmitPending>()) {
    log_(std::string("INPUT LINK: setSubmitPending ") + (pending->pending ? "true" : "false"));
  } else if (const auto* commit = message.value.as<TamselToInput::CommitText>()) {
    log_("INPUT LINK: commitText " + bridge_.redact(commit->text));
  } else if (message.value.as<TamselToInput::StopDictating>()) {
    log_("INPUT LINK: stopDictating");
  } else if (message.value.as<TamselToInput::AbandonRoute>()) {
    log_("INPUT LINK: abandonRoute");
  } else if (message.value.as<TamselToInput::KeyboardStatusMessage>() ||
             message.value.as<TamselToInput::KeyboardCommandReply>() ||
             message.value.as<TamselToInput::KeyboardSettingsMessage>()) {
    log_("INPUT LINK: phone keyboard message on this computer; ignored");
    return;
  }
  main_([this, message, send = std::move(send)] {
    watchdog_.during("app message " + std::string(message.name()), [&] { apply(message, send); });
  });
}

void ImeDispatch::apply(const TamselToInput& message, const AppClientFactory::Send& send) {
  if (const auto* marked = message.value.as<TamselToInput::SetMarkedText>()) {
    bridge_.updateTranscript(marked->text, marked->frozen, marked->budgetMs);
  } else if (const auto* phase = message.value.as<TamselToInput::SetPhase>()) {
    auto imePhase = phase->phase == "finalizing" ? common::ImePhase::finalizing : common::ImePhase::dictating;
    auto name = imePhase == common::ImePhase::finalizing ? "finalizing" : "dictating";
    auto bound = bridge_.setPhase(imePhase, phase->routeID, phase->allowFreshClaim);
    log_(std::string("INPUT LINK: setPhase ") + name + " → bound=" + (bound.empty() ? "<none>" : bound));
    std::optional<protocol::TamselIMEClientSelection> selection;
    if (imePhase == common::ImePhase::dictating && !bound.empty()) selection = bridge_.boundClientSelection();
    send(InputToTamsel{InputToTamsel::PhaseReply{phase->reqId, bound, selection}});
  } else if (const auto* pending = message.value.as<TamselToInput::SetSubmitPending>()) {
    bridge_.setSubmitPending(pending->pending);
  } else if (const auto* context = message.value.as<TamselToInput::SetInsertionContext>()) {
    bridge_.setInsertionContext(context->before, context->after, context->caretUTF16);
  } else if (const auto* commit = message.value.as<TamselToInput::CommitText>()) {
    applyTerminalOperation(commit->operationID, true, send, [this, commit] {
      return bridge_.commitText(commit->text, commit->operationID, commit->routeID, commit->submit, commit->returnDelayMs);
    });
  } else if (const auto* resolve = message.value.as<TamselToInput::ResolveSubmit>()) {
    applyResolveSubmit(*resolve, send);
  } else if (const auto* reply = message.value.as<TamselToInput::RouteReturnReply>()) {
    auto status = bridge_.routeReturnDidPost(reply->operationID, reply->decisionRevision, reply->status);
    auto recorded = recordRouteCompletion(reply->operationID, reply->decisionRevision, status);
    send(completionReply(reply->operationID, reply->decisionRevision, recorded));
  } else if (const auto* stop = message.value.as<TamselToInput::StopDictating>()) {
    applyTerminalOperation(stop->operationID, false, send,
                           [this, stop] { return bridge_.stopDictating(stop->operationID, stop->routeID); });
  } else if (const auto* abandon = message.value.as<TamselToInput::AbandonRoute>()) {
    applyAbandonTerminalOperation(*abandon, send);
  }
}

ImeDispatch::TerminalStatus ImeDispatch::repeatAnswer(TerminalStatus remembered) {
  return remembered == TerminalStatus::accepted ? TerminalStatus::duplicate : remembered;
}

std::optional<ImeDispatch::TerminalStatus> ImeDispatch::rememberedTerminal(const platform::Uuid& operationID) const {
  auto found = terminalOperations_.find(operationID);
  return found == terminalOperations_.end() ? std::nullopt : std::optional(found->second);
}

void ImeDispatch::applyTerminalOperation(const platform::Uuid& id, bool isCommit, const AppClientFactory::Send& send,
                                         const std::function<Bridge::TerminalDisposition()>& operation) {
  if (auto remembered = rememberedTerminal(id)) {
    send(terminalReply(id, repeatAnswer(*remembered)));
    for (const auto& completion : routeCompletions_.completions(id)) {
      send(completionReply(id, completion.decisionRevision, fromLedger(completion.status)));
    }
    return;
  }
  auto disposition = operation();
  if (disposition.kind == Kind::deferred) {
    terminalOperations_[id] = TerminalStatus::deferred;
    deferredReplies_[id] = send;
    send(terminalReply(id, TerminalStatus::deferred));
    return;
  }
  auto status = disposition.kind == Kind::rejected ? TerminalStatus::rejected : TerminalStatus::accepted;
  if (status == TerminalStatus::accepted && isCommit) commitOperations_.insert(id);
  rememberTerminal(id, status);
  send(terminalReply(id, status));
  if (disposition.kind == Kind::accepted && disposition.routeCompletion) {
    send(completionReply(id, 0, recordRouteCompletion(id, 0, *disposition.routeCompletion)));
  }
}

void ImeDispatch::applyResolveSubmit(const TamselToInput::ResolveSubmit& resolve, const AppClientFactory::Send& send) {
  CompletionStatus status;
  auto held = routeCompletions_.status(resolve.operationID, resolve.decisionRevision);
  if (held && (*held == Ledger::accepted || *held == Ledger::duplicate)) {
    status = CompletionStatus::duplicate;
  } else if (held && *held == Ledger::rejected) {
    status = CompletionStatus::rejected;
  } else {
    auto answer = bridge_.resolveSubmit(resolve.operationID, resolve.routeID, resolve.decisionRevision, resolve.submit);
    status = recordRouteCompletion(resolve.operationID, resolve.decisionRevision, answer);
  }
  send(completionReply(resolve.operationID, resolve.decisionRevision, status));
}

void ImeDispatch::applyAbandonTerminalOperation(const TamselToInput::AbandonRoute& abandon,
                                                const AppClientFactory::Send& send) {
  const auto& id = abandon.operationID;
  const auto& superseded = abandon.supersededDecision;
  const std::uint64_t revision = superseded ? superseded->decisionRevision.value_or(0) : 0;
  if (auto remembered = rememberedTerminal(id)) {
    if (superseded && routeCompletions_.status(superseded->operationID, revision) == Ledger::rejected) {
      send(completionReply(superseded->operationID, revision, CompletionStatus::rejected));
    }
    send(terminalReply(id, repeatAnswer(*remembered)));
    return;
  }
  auto disposition = bridge_.abandonRoute(id, abandon.routeID, superseded);
  if (disposition.kind != Kind::accepted) {
    rememberTerminal(id, TerminalStatus::rejected);
    send(terminalReply(id, TerminalStatus::rejected));
    return;
  }
  if (superseded) {
    terminalizeAbandonedCommit(superseded->operationID, revision);
    send(completionReply(superseded->operationID, revision, CompletionStatus::rejected));
  }
  rememberTerminal(id, TerminalStatus::accepted);
  send(terminalReply(id, TerminalStatus::accepted));
}

ImeDispatch::CompletionStatus ImeDispatch::recordRouteCompletion(const platform::Uuid& operationID,
                                                                 std::uint64_t decisionRevision, CompletionStatus status) {
  auto recorded = routeCompletions_.record(operationID, decisionRevision, toLedger(status), commitOperations_);
  if (status == CompletionStatus::accepted || status == CompletionStatus::rejected) {
    pruneResolvedTerminalOperations();
    routeCompletions_.prune(commitOperations_);
  }
  return fromLedger(recorded);
}

void ImeDispatch::rememberTerminal(const platform::Uuid& operationID, TerminalStatus status) {
  auto previous = rememberedTerminal(operationID);
  terminalOperations_[operationID] = status;
  if (resolved(status) && !(previous && resolved(*previous))) {
    terminalOperationOrder_.push_back(operationID);
    pruneResolvedTerminalOperations();
  }
}

void ImeDispatch::pruneResolvedTerminalOperations() {
  while (terminalOperationOrder_.size() > maximumRememberedTerminals) {
    auto removable = std::find_if(terminalOperationOrder_.begin(), terminalOperationOrder_.end(), [this](const auto& id) {
      return !commitOperations_.contains(id) ||
             (!routeCompletions_.completions(id).empty() && !routeCompletions_.hasUnresolved(id));
    });
    if (removable == terminalOperationOrder_.end()) return;
    auto id = *removable;
    terminalOperationOrder_.erase(removable);
    terminalOperations_.erase(id);
    commitOperations_.erase(id);
    routeCompletions_.removeOperation(id);
  }
}

void ImeDispatch::terminalizeAbandonedCommit(const platform::Uuid& operationID, std::uint64_t decisionRevision) {
  auto remembered = rememberedTerminal(operationID);
  if (!remembered || *remembered == TerminalStatus::deferred) rememberTerminal(operationID, TerminalStatus::rejected);
  commitOperations_.erase(operationID);
  routeCompletions_.abandon(operationID, decisionRevision, commitOperations_);
  pruneResolvedTerminalOperations();
  routeCompletions_.prune(commitOperations_);
}

void ImeDispatch::settleDeferredTerminal(const platform::Uuid& operationID,
                                         const Bridge::TerminalDisposition& disposition) {
  if (disposition.kind == Kind::deferred) return;
  AppClientFactory::Send send = [](const InputToTamsel&) {};
  if (auto found = deferredReplies_.find(operationID); found != deferredReplies_.end()) {
    send = std::move(found->second);
    deferredReplies_.erase(found);
  }
  if (rememberedTerminal(operationID) != TerminalStatus::deferred) return;
  if (disposition.kind != Kind::rejected) commitOperations_.insert(operationID);
  auto status = disposition.kind == Kind::rejected ? TerminalStatus::rejected : TerminalStatus::accepted;
  rememberTerminal(operationID, status);
  send(terminalReply(operationID, status));
  if (disposition.kind == Kind::accepted && disposition.routeCompletion) {
    send(completionReply(operationID, 0, recordRouteCompletion(operationID, 0, *disposition.routeCompletion)));
  }
}

AppClientFactory::Dispatch ImeDispatch::linkDispatch() {
  return {.welcomed = [this](AppClientFactory::Send send) { welcomed(std::move(send)); },
          .handle = [this](const TamselToInput& message, AppClientFactory::Send send) {
            handle(message, std::move(send));
          },
          .disconnected = [this] { main_([this] { bridge_.appDisconnected(); }); }};
}

}  // namespace tamsel::input_method
