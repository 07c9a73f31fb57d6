#include "ime-model/route/terminal_operation_reconciler.h"

namespace tamsel::ime_model {
namespace {

using Reconciler = IMETerminalOperationReconciler;
using State = Reconciler::State;
using Event = Reconciler::Event;
using Action = Reconciler::Action;
using Resolution = Reconciler::Resolution;
using Reply = Reconciler::Reply;

// The operation and generation of `sending`, `awaitingReply` and `deferred`: the states with a send under way.
struct InFlight {
  platform::Uuid operationID;
  std::uint64_t generation;
};
std::optional<InFlight> inFlight(const State& state) {
  if (const auto* s = state.as<State::sending>()) return InFlight{s->operationID, s->generation};
  if (const auto* s = state.as<State::awaitingReply>()) return InFlight{s->operationID, s->generation};
  if (const auto* s = state.as<State::deferred>()) return InFlight{s->operationID, s->generation};
  return std::nullopt;
}

}  // namespace

std::optional<platform::Uuid> IMETerminalOperationReconciler::State::operationID() const {
  if (const auto* s = as<awaitingConnection>()) return s->operationID;
  if (const auto* s = as<resolved>()) return s->operationID;
  if (auto flight = inFlight(*this)) return flight->operationID;
  return std::nullopt;
}

std::vector<Reconciler::Action> IMETerminalOperationReconciler::handle(const Event& event) {
  std::optional<InFlight> flight = inFlight(state_);

  if (const auto* begin = event.as<Event::begin>()) {
    if (!state_.isUnresolved()) {
      state_ = State::awaitingConnection{begin->operationID};
      return {};
    }
    platform::Uuid existing = *state_.operationID();
    if (existing == begin->operationID) return {};
    return {Action::conflict{existing, begin->operationID}};
  }
  if (const auto* available = event.as<Event::channelAvailable>()) {
    std::optional<platform::Uuid> operationID;
    if (const auto* waiting = state_.as<State::awaitingConnection>()) operationID = waiting->operationID;
    // A new generation sends again what an older one may have swallowed.
    if (flight && flight->generation != available->generation) operationID = flight->operationID;
    if (!operationID) return {};
    state_ = State::sending{*operationID, available->generation};
    return {Action::send{*operationID, available->generation}};
  }
  if (const auto* succeeded = event.as<Event::sendSucceeded>()) {
    const auto* sending = state_.as<State::sending>();
    if (sending != nullptr && sending->operationID == succeeded->operationID && sending->generation == succeeded->generation)
      state_ = State::awaitingReply{succeeded->operationID, succeeded->generation};
    return {};
  }
  if (const auto* failed = event.as<Event::sendFailed>()) {
    const auto* sending = state_.as<State::sending>();
    if (sending != nullptr && sending->operationID == failed->operationID && sending->generation == failed->generation)
      state_ = State::awaitingConnection{failed->operationID};
    return {};
  }
  if (const auto* closed = event.as<Event::channelClosed>()) {
    if (flight && flight->generation == closed->generation) state_ = State::awaitingConnection{flight->operationID};
    return {};
  }
  const auto& reply = *event.as<Event::reply>();
  // A reply counts only once the send result is in, for the same operation on the same generation.
  if (!flight || state_.is<State::sending>() || flight->operationID != reply.operationID ||
      flight->generation != reply.generation)
    return {};
  if (reply.status == Reply::deferred) {
    state_ = State::deferred{reply.operationID, reply.generation};
    return {};
  }
  // The same operation may have reached the input method more than once: a duplicate was accepted before.
  Resolution resolution = reply.status == Reply::rejected ? Resolution::rejected : Resolution::accepted;
  state_ = State::resolved{reply.operationID, resolution};
  return {Action::resolve{reply.operationID, resolution}};
}

}  // namespace tamsel::ime_model
