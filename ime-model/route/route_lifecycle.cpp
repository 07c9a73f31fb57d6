#include "ime-model/route/route_lifecycle.h"

#include <utility>

namespace tamsel::ime_model {
namespace {

using Action = IMERouteAction;
using State = IMERouteState;
using Event = IMERouteEvent;

}  // namespace

std::optional<IMERouteID> IMERouteState::routeID() const {
  return std::visit(
      [](const auto& record) -> std::optional<IMERouteID> {
        using Case = std::remove_cvref_t<decltype(record)>;
        if constexpr (std::is_same_v<Case, attached>) return record.attachment.routeID;
        if constexpr (std::is_same_v<Case, applyingTerminal> || std::is_same_v<Case, submitDecisionPending>)
          return record.application.attachment.routeID;
        if constexpr (std::is_same_v<Case, returnPending>) return record.pendingReturn.attachment.routeID;
        if constexpr (std::is_same_v<Case, completed>) return record.completion.routeID;
        return std::nullopt;
      },
      variant());
}

std::vector<IMERouteAction> IMERouteLifecycle::handle(const IMERouteEvent& event) {
  if (const auto* begin = event.as<Event::begin>()) return this->begin(*begin);
  if (const auto* update = event.as<Event::desiredUpdate>()) return updateDesired(update->desired);
  if (event.is<Event::genericPhaseReplay>()) {
    // The phase value plays no part: any route, even a completed one, refuses a replay that names none.
    if (auto routeID = currentRouteID()) return {Action::refuseGenericPhaseReplay{*routeID}};
    return {};
  }
  if (const auto* request = event.as<Event::terminalRequested>()) return requestTerminal(request->operation);
  if (const auto* applied = event.as<Event::terminalApplied>())
    return terminalApplied(applied->operationID, applied->exactTargetIsFrontmost);
  if (const auto* decision = event.as<Event::submitDecision>()) return submitDecision(*decision);
  if (const auto* focus = event.as<Event::returnFocusChanged>()) {
    const auto* pending = state_.as<State::returnPending>();
    if (pending == nullptr || pending->pendingReturn.operationID != focus->operationID || focus->exactTargetIsFrontmost)
      return {};
    IMERouteID routeID = pending->pendingReturn.attachment.routeID;
    Uuid operationID = focus->operationID;
    finish(operationID);
    return {Action::dropReturn{operationID}, Action::complete{routeID}};
  }
  if (const auto* confirmed = event.as<Event::returnApplied>()) {
    const auto* pending = state_.as<State::returnPending>();
    if (pending == nullptr || pending->pendingReturn.operationID != confirmed->operationID) return {};
    IMERouteID routeID = pending->pendingReturn.attachment.routeID;
    finish(confirmed->operationID);
    return {Action::complete{routeID}};
  }
  if (const auto* abandonment = event.as<Event::abandon>())
    return abandon(abandonment->routeID, abandonment->supersededDecision);
  if (event.is<Event::focusLost>()) {
    const auto* attached = state_.as<State::attached>();
    if (attached == nullptr) return {};
    IMERouteID routeID = attached->attachment.routeID;
    finish(std::nullopt);
    return {Action::commitShownText{routeID}, Action::complete{routeID}};
  }
  // abortCurrentRoute: ends every route there is, a completed one included (it forgets its operation).
  auto routeID = currentRouteID();
  if (!routeID) return {};
  finish(std::nullopt);
  return {Action::abandon{*routeID}, Action::complete{*routeID}};
}

std::vector<IMERouteAction> IMERouteLifecycle::begin(const IMERouteEvent::begin& event) {
  if (event.attachment.routeID != event.desired.routeID) return {};
  const auto* completed = state_.as<State::completed>();
  bool mayBegin = state_.is<State::idle>() ||
                  (completed != nullptr && completed->completion.routeID != event.attachment.routeID);
  if (!mayBegin) return {};
  desired_ = event.desired;
  state_ = State::attached{event.attachment};
  return {Action::render{event.desired}};
}

std::vector<IMERouteAction> IMERouteLifecycle::updateDesired(const IMERouteDesiredPresentation& desired) {
  if (desired.routeID != currentRouteID()) return {};
  if (!desired_ || desired.revision <= desired_->revision) return {};
  desired_ = desired;
  // Outside `attached` the newer presentation is kept for later comparisons but not shown.
  if (state_.is<State::attached>()) return {Action::render{desired}};
  return {};
}

std::vector<IMERouteAction> IMERouteLifecycle::requestTerminal(const IMERouteTerminalOperation& operation) {
  if (operation.routeID != currentRouteID()) return {};
  const Uuid& incoming = operation.operationID;
  if (const auto* attached = state_.as<State::attached>()) {
    state_ = State::applyingTerminal{{attached->attachment, operation}};
    return {Action::applyTerminal{operation}};
  }
  if (const auto* applying = state_.as<State::applyingTerminal>()) {
    const Uuid& existing = applying->application.operation.operationID;
    if (incoming == existing) return {Action::replyTerminal{incoming, IMERouteTerminalReplyStatus::deferred}};
    return {Action::terminalConflict{existing, incoming}};
  }
  if (const auto* deciding = state_.as<State::submitDecisionPending>()) {
    const Uuid& existing = deciding->application.operation.operationID;
    if (incoming == existing) return {Action::replyTerminal{incoming, IMERouteTerminalReplyStatus::duplicate}};
    return {Action::terminalConflict{existing, incoming}};
  }
  if (const auto* pending = state_.as<State::returnPending>()) {
    // Another operation while a Return is pending is not reported as a conflict.
    if (incoming == pending->pendingReturn.operationID)
      return {Action::replyTerminal{incoming, IMERouteTerminalReplyStatus::duplicate}};
    return {};
  }
  if (const auto* completed = state_.as<State::completed>()) {
    if (completed->completion.operationID == incoming)
      return {Action::replyTerminal{incoming, IMERouteTerminalReplyStatus::duplicate}};
  }
  return {};
}

std::vector<IMERouteAction> IMERouteLifecycle::terminalApplied(const Uuid& operationID, bool exactTargetIsFrontmost) {
  const auto* applying = state_.as<State::applyingTerminal>();
  if (applying == nullptr || applying->application.operation.operationID != operationID) return {};
  IMERouteTerminalApplication application = applying->application;
  const IMERouteAttachment& attachment = application.attachment;
  std::vector<Action> actions{Action::replyTerminal{operationID, IMERouteTerminalReplyStatus::accepted}};
  const auto* commit = application.operation.intent.as<IMERouteTerminalIntent::commit>();
  if (commit == nullptr) {  // clear
    finish(operationID);
    actions.push_back(Action::complete{attachment.routeID});
  } else if (!commit->submit) {
    state_ = State::submitDecisionPending{std::move(application)};
  } else if (exactTargetIsFrontmost) {
    actions.push_back(Action::postReturn{operationID, attachment.routeID, attachment.bindingID});
    state_ = State::returnPending{{attachment, operationID, 0}};
  } else {
    actions.push_back(Action::dropReturn{operationID});
    actions.push_back(Action::complete{attachment.routeID});
    finish(operationID);
  }
  return actions;
}

std::vector<IMERouteAction> IMERouteLifecycle::submitDecision(const IMERouteEvent::submitDecision& event) {
  if (const auto* deciding = state_.as<State::submitDecisionPending>()) {
    // The revision is not compared here: the first decision for the operation settles it.
    if (deciding->application.operation.operationID != event.operationID) return {};
    IMERouteAttachment attachment = deciding->application.attachment;
    if (event.requestsSubmit && event.exactTargetIsFrontmost) {
      state_ = State::returnPending{{attachment, event.operationID, event.decisionRevision}};
      return {Action::postReturn{event.operationID, attachment.routeID, attachment.bindingID}};
    }
    finish(event.operationID);
    if (event.requestsSubmit) return {Action::dropReturn{event.operationID}, Action::complete{attachment.routeID}};
    return {Action::complete{attachment.routeID}};
  }
  if (auto* pending = state_.as<State::returnPending>()) {
    // A Return that is pending stays pending: a newer decision only raises the remembered revision.
    if (pending->pendingReturn.operationID == event.operationID &&
        event.decisionRevision > pending->pendingReturn.decisionRevision)
      pending->pendingReturn.decisionRevision = event.decisionRevision;
  }
  return {};
}

std::vector<IMERouteAction> IMERouteLifecycle::abandon(
    const IMERouteID& routeID, const std::optional<IMERouteSupersededDecision>& superseded) {
  if (routeID != currentRouteID()) return {};
  bool matches = false;
  if (state_.is<State::attached>()) {
    matches = !superseded;
  } else if (const auto* applying = state_.as<State::applyingTerminal>()) {
    matches = superseded && superseded->operationID == applying->application.operation.operationID &&
              !superseded->decisionRevision;
  } else if (const auto* deciding = state_.as<State::submitDecisionPending>()) {
    matches = superseded && superseded->operationID == deciding->application.operation.operationID;
  } else if (const auto* pending = state_.as<State::returnPending>()) {
    matches = superseded && superseded->operationID == pending->pendingReturn.operationID &&
              superseded->decisionRevision == pending->pendingReturn.decisionRevision;
  }
  if (!matches) return {};
  finish(superseded ? std::optional<Uuid>(superseded->operationID) : std::nullopt);
  return {Action::abandon{routeID}, Action::complete{routeID}};
}

void IMERouteLifecycle::finish(std::optional<Uuid> operationID) {
  state_ = State::completed{{*currentRouteID(), operationID}};
  desired_.reset();
}

}  // namespace tamsel::ime_model
