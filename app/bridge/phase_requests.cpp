// Phase requests: the input method binds the route to its current client and answers with it. Each
// request is answered once: by its reply, by its 2-second time-out, or with the empty string when
// its channel generation ends.
#include "app/bridge/tamsel_ipc_server.h"

#include "platform/async/sleep.h"

namespace tamsel::app::bridge {

using platform::async::Async;
using platform::async::CheckedContinuation;
using protocol::TamselToInput;

Async<std::string> TamselIPCServer::setPhase(common::ImePhase phase, platform::Uuid routeID) {
  co_await mainActor().enter();
  // The first phase of a route (or the first after a terminal operation emptied the desired
  // presentation) may claim a client afresh; later phases of the same route may not.
  const bool allowFreshClaim = desired_.routeID != routeID;
  desired_.phase = phase;
  desired_.routeID = routeID;
  if (!channel_) co_return std::string();  // the next attach replays the stored phase
  if (desired_.insertionContext) {
    const auto& context = *desired_.insertionContext;
    channel_->send({TamselToInput::SetInsertionContext{context.before, context.after, context.caretUTF16}});
  }
  if (replayTask_) replayRequested_ = true;
  const Channel channel = channel_;
  const std::uint64_t generation = channelGeneration_;
  auto request = requestPhase(phase, routeID, allowFreshClaim, generation, channel);
  const std::weak_ptr<TamselIPCServer> weak = weak_from_this();
  std::string bound = co_await request;
  if (weak.expired()) co_return bound;  // answered by the server's end
  if (!bound.empty() && channel_ == channel) inputMethodReportsClient_ = true;
  co_return bound;
}

Async<std::string> TamselIPCServer::requestPhase(common::ImePhase phase, platform::Uuid routeID, bool allowFreshClaim,
                                                 std::uint64_t generation, Channel channel) {
  if (channel_ != channel || channelGeneration_ != generation) co_return std::string();
  const std::uint64_t reqId = ++phaseSeq_;
  lastClientSelection_.reset();
  const TamselToInput message{
      TamselToInput::SetPhase{reqId, routeID, allowFreshClaim, std::string(phaseText(phase))}};
  std::function<void(CheckedContinuation<std::string>)> registration =
      [this, reqId, generation, &message](CheckedContinuation<std::string> continuation) {
        registerPhaseRequest(reqId, generation, message, std::move(continuation));
      };
  auto reply = platform::async::withCheckedContinuation<std::string>(std::move(registration));
  std::string bound = co_await reply;
  co_return bound;
}

void TamselIPCServer::registerPhaseRequest(std::uint64_t reqId, std::uint64_t generation,
                                           const TamselToInput& message, CheckedContinuation<std::string> continuation) {
  pendingPhase_.emplace(reqId, PendingPhase{generation, continuation});
  if (channel_ && channel_->send(message)) {
    platform::async::spawn(mainActor().executor(), phaseTimeoutTask(weak_from_this(), reqId, environment_.clock));
    return;
  }
  pendingPhase_.erase(reqId);
  continuation.resume(std::string());
}

Async<void> TamselIPCServer::phaseTimeoutTask(std::weak_ptr<TamselIPCServer> weak, std::uint64_t reqId,
                                              platform::Clock* clock) {
  auto slept = co_await platform::async::sleep(phaseTimeout, *clock);
  if (!slept) co_return;
  if (auto server = weak.lock()) server->expirePhaseRequest(reqId);
}

void TamselIPCServer::expirePhaseRequest(std::uint64_t reqId) {
  auto entry = pendingPhase_.extract(reqId);
  if (entry.empty()) return;  // answered, or its generation ended
  log("INPUT LINK: phase request " + std::to_string(reqId) + " timed out");
  entry.mapped().continuation.resume(std::string());
}

void TamselIPCServer::handlePhaseReply(const protocol::InputToTamsel::PhaseReply& reply) {
  auto entry = pendingPhase_.extract(reply.reqId);
  if (entry.empty()) return;  // late, or never asked: its selection is ignored too
  lastClientSelection_ = reply.selection;
  entry.mapped().continuation.resume(reply.bound);
}

void TamselIPCServer::completePendingPhase(std::optional<std::uint64_t> generation) {
  std::vector<CheckedContinuation<std::string>> ended;
  for (auto it = pendingPhase_.begin(); it != pendingPhase_.end();) {
    if (!generation || it->second.generation == *generation) {
      ended.push_back(it->second.continuation);
      it = pendingPhase_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& continuation : ended) continuation.resume(std::string());
}

}  // namespace tamsel::app::bridge
