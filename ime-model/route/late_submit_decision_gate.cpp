#include "ime-model/route/late_submit_decision_gate.h"

namespace tamsel::ime_model {

void LateSubmitDecisionGate::begin(const platform::Uuid& sessionID, bool submitAlreadyRequested) {
  if (submitAlreadyRequested) {
    state_ = State::claimed{sessionID};
  } else {
    state_ = State::open{sessionID};
  }
}

LateSubmitDecisionGate::EnterDisposition LateSubmitDecisionGate::handleEnter(const platform::Uuid& sessionID) {
  if (const auto* open = state_.as<State::open>(); open != nullptr && open->sessionID == sessionID) {
    state_ = State::claimed{sessionID};
    return EnterDisposition::claimedAndSwallow;
  }
  if (const auto* claimed = state_.as<State::claimed>(); claimed != nullptr && claimed->sessionID == sessionID)
    return EnterDisposition::alreadyClaimedAndSwallow;
  return EnterDisposition::passThrough;
}

std::optional<bool> LateSubmitDecisionGate::seal(const platform::Uuid& sessionID) {
  const auto* open = state_.as<State::open>();
  const auto* claimed = state_.as<State::claimed>();
  bool ours = (open != nullptr && open->sessionID == sessionID) || (claimed != nullptr && claimed->sessionID == sessionID);
  if (!ours) return std::nullopt;
  bool submit = claimed != nullptr;
  state_ = State::closed{sessionID};
  return submit;
}

void LateSubmitDecisionGate::retire(const platform::Uuid& sessionID) {
  std::optional<platform::Uuid> held;
  if (const auto* open = state_.as<State::open>()) held = open->sessionID;
  if (const auto* claimed = state_.as<State::claimed>()) held = claimed->sessionID;
  if (const auto* closed = state_.as<State::closed>()) held = closed->sessionID;
  if (held == sessionID) state_ = State::inactive{};
}

}  // namespace tamsel::ime_model
