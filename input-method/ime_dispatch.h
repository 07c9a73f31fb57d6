#pragma once
// The receiving end of the application link inside the input method: the link client hands it every
// welcome and message on a link thread; it writes the arrival line there, moves the rest onto the
// main thread, calls the Bridge and answers through the connection's reply callback. It keeps the
// memory of terminal operations (512 resolved ids) and the ledger of route completions, so that an
// operation delivered again (after a reconnect too) is carried out once and answered consistently.
// Everything but the arrival lines runs on the main thread, without locks.
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_set>
#include <vector>

#include "ime-model/route/decision_completion_ledger.h"
#include "input-method/app_client_factory.h"
#include "input-method/bridge.h"
#include "input-method/main_stall_watchdog.h"

namespace tamsel::input_method {

class ImeDispatch {
 public:
  static constexpr std::size_t maximumRememberedTerminals = 512;
  using TerminalStatus = protocol::TamselIMETerminalReplyStatus;
  using CompletionStatus = protocol::TamselIMERouteCompletionReplyStatus;

  // `sendToApp` is the link client's send (dropped while the link is down): it carries the route
  // completions that no message asked for.
  ImeDispatch(Bridge& bridge, MainStallWatchdog& watchdog, std::function<void(std::function<void()>)> main,
              std::function<void(const std::string&)> log, AppClientFactory::Send sendToApp);

  void welcomed(AppClientFactory::Send send);
  void handle(const protocol::TamselToInput& message, AppClientFactory::Send send);
  // Main thread: records a completion in the ledger and returns the status to reply.
  CompletionStatus recordRouteCompletion(const platform::Uuid& operationID, std::uint64_t decisionRevision,
                                         CompletionStatus status);
  // Main thread: the final answer of a commit that was answered deferred.
  void settleDeferredTerminal(const platform::Uuid& operationID, const Bridge::TerminalDisposition& disposition);

  // The link client's hand-over to this dispatch, with the Bridge told of every loss on the main thread.
  AppClientFactory::Dispatch linkDispatch();

  std::optional<TerminalStatus> rememberedTerminal(const platform::Uuid& operationID) const;
  std::size_t rememberedTerminalCount() const { return terminalOperations_.size(); }

 private:
  void apply(const protocol::TamselToInput& message, const AppClientFactory::Send& send);
  void applyTerminalOperation(const platform::Uuid& id, bool isCommit, const AppClientFactory::Send& send,
                              const std::function<Bridge::TerminalDisposition()>& operation);
  void applyAbandonTerminalOperation(const protocol::TamselToInput::AbandonRoute& abandon,
                                     const AppClientFactory::Send& send);
  void applyResolveSubmit(const protocol::TamselToInput::ResolveSubmit& resolve, const AppClientFactory::Send& send);
  void rememberTerminal(const platform::Uuid& operationID, TerminalStatus status);
  void pruneResolvedTerminalOperations();
  void terminalizeAbandonedCommit(const platform::Uuid& operationID, std::uint64_t decisionRevision);
  static TerminalStatus repeatAnswer(TerminalStatus remembered);

  Bridge& bridge_;
  MainStallWatchdog& watchdog_;
  std::function<void(std::function<void()>)> main_;
  std::function<void(const std::string&)> log_;
  AppClientFactory::Send sendToApp_;
  std::map<platform::Uuid, TerminalStatus> terminalOperations_;
  std::vector<platform::Uuid> terminalOperationOrder_;
  std::unordered_set<platform::Uuid> commitOperations_;
  ime_model::IMEDecisionCompletionLedger routeCompletions_{maximumRememberedTerminals};
  std::map<platform::Uuid, AppClientFactory::Send> deferredReplies_;
};

}  // namespace tamsel::input_method
