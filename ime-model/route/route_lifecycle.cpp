#include "ime-model/route/route_lifecycle.h"

#include <utility>

namespace tamsel::ime_model {
namespace {

using RouteAction = IMERouteAction;
using RouteState = IMERouteState;
using RouteEvent = IMERouteEvent;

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
  if (const auto* begin = event.as<RouteEvent::begin>()) return this->begin(*begin);
  if (const auto* update = event.as<RouteEvent::desiredUpdate>()) return updateDesired(update->desired);
  if (event.is<RouteEvent::genericPhaseReplay>()) {
    // The phase value plays no part: any route, even a completed one, refuses a replay that names none.
    if (auto routeID = currentRouteID()) return {RouteAction::refuseGenericPhaseReplay{*routeID}};
    return {};
  }
  if (const auto* request = event.as<RouteEvent::terminalRequested>()) return requestTerminal(request->operation);
  if (const auto* applied = event.as<RouteEvent::terminalApplied>())
    return terminalApplied(applied->operationID, applied->exactTargetIsFrontmost);
  if (const auto* decision = event.as<RouteEvent::submitDecision>()) return submitDecision(*decision);
  if (const auto* focus = event.as<RouteEvent::returnFocusChanged>()) {
    const auto* pending = state_.as<RouteState::returnPending>();
    if (pending == nullptr || pending->pendingReturn.operationID != focus->operationID || focus->exactTargetIsFrontmost)
      return {};
    IMERouteID routeID = pending->pendingReturn.attachment.routeID;
    Uuid operationID = focus->operationID;
    finish(operationID);
    return {RouteAction::dropReturn{operationID}, RouteAction::complete{routeID}};
  }
  if (const auto* confirmed = event.as<RouteEvent::returnApplied>()) {
    const auto* pending = state_.as<RouteState::returnPending>();
    if (pending == nullptr || pending->pendingReturn.operationID != confirmed->operationID) return {};
    IMERouteID routeID = pending->pendingReturn.attachment.routeID;
    finish(confirmed->operationID);
    return {RouteAction::complete{routeID}};
  }
  if (const auto* abandonment = event.as<RouteEvent::abandon>())
    return abandon(abandonment->routeID, abandonment->supersededDecision);
  if (event.is<RouteEvent::focusLost>()) {
    const auto* attached = state_.as<RouteState::attached>();
    if (attached == nullptr) return {};
    IMERouteID routeID = attached->attachment.routeID;
    finish(std::nullopt);
    return {RouteAction::commitShownText{routeID}, RouteAction::complete{routeID}};
  }
  // abortCurrentRoute: ends every route there is, a completed one included (it forgets its operation).
  auto routeID = currentRouteID();
  if (!routeID) return {};
  finish(std::nullopt);
  return {RouteAction::abandon{*routeID}, RouteAction::complete{*routeID}};
}

std::vector<IMERouteAction> IMERouteLifecycle::begin(const IMERouteEvent::begin& event) {
  if (event.attachment.routeID != event.desired.routeID) return {};
  const auto* completed = state_.as<RouteState::completed>();
  bool mayBegin = state_.is<RouteState::idle>() ||
                  (completed != nullptr && completed->completion.routeID != event.attachment.routeID);
  if (!mayBegin) return {};
  desired_ = event.desired;
  state_ = RouteState::attached{event.attachment};
  return {RouteAction::render{event.desired}};
}

std::vector<IMERouteAction> IMERouteLifecycle::updateDesired(const IMERouteDesiredPresentation& desired) {
  if (desired.routeID != currentRouteID()) return {};
  if (!desired_ || desired.revision <= desired_->revision) return {};
  desired_ = desired;
  // Outside `attached` the newer presentation is kept for later comparisons but not shown.
  if (state_.is<RouteState::attached>()) return {RouteAction::render{desired}};
  return {};
}

std::vector<IMERouteAction> IMERouteLifecycle::requestTerminal(const IMERouteTerminalOperation& operation) {
  if (operation.routeID != currentRouteID()) return {};
  const Uuid& incoming = operation.operationID;
  if (const auto* attached = state_.as<RouteState::attached>()) {
    state_ = RouteState::applyingTerminal{{attached->attachment, operation}};
    return {RouteAction::applyTerminal{operation}};
  }
  if (const auto* applying = state_.as<RouteState::applyingTerminal>()) {
    const Uuid& existing = applying->application.operation.operationID;
    if (incoming == existing) return {RouteAction::replyTerminal{incoming, IMERouteTerminalReplyStatus::deferred}};
    return {RouteAction::terminalConflict{existing, incoming}};
  }
  if (const auto* deciding = state_.as<RouteState::submitDecisionPending>()) {
    const Uuid& existing = deciding->application.operation.operationID;
    if (incoming == existing) return {RouteAction::replyTerminal{incoming, IMERouteTerminalReplyStatus::duplicate}};
    return {RouteAction::terminalConflict{existing, incoming}};
  }
  if (const auto* pending = state_.as<RouteState::returnPending>()) {
    // Another operation while a Return is pending is not reported as a conflict.
    if (incoming == pending->pendingReturn.operationID)
      return {RouteAction::replyTerminal{incoming, IMERouteTerminalReplyStatus::duplicate}};
    return {};
  }
  if (const auto* completed = state_.as<RouteState::completed>()) {
    if (completed->completion.operationID == incoming)
      return {RouteAction::replyTerminal{incoming, IMERouteTerminalReplyStatus::duplicate}};
  }
  return {};
}

std::vector<IMERouteAction> IMERouteLifecycle::terminalApplied(const Uuid& operationID, bool exactTargetIsFrontmost) {
  const auto* applying = state_.as<RouteState::applyingTerminal>();
  if (applying == nullptr || applying->application.operation.operationID != operationID) return {};
  IMERouteTerminalApplication application = applying->application;
  const IMERouteAttachment& attachment = application.attachment;
  std::vector<RouteAction> actions{RouteAction::replyTerminal{operationID, IMERouteTerminalReplyStatus::accepted}};
  const auto* commit = application.operation.intent.as<IMERouteTerminalIntent::commit>();
  if (commit == nullptr) {  // clear
    finish(operationID);
    actions.push_back(RouteAction::complete{attachment.routeID});
  } else if (!commit->submit) {
    state_ = RouteState::submitDecisionPending{std::move(application)};
  } else if (exactTargetIsFrontmost) {
    actions.push_back(RouteAction::postReturn{operationID, attachment.routeID, attachment.bindingID});
    state_ = RouteState::returnPending{{attachment, operationID, 0}};
  } else {
    actions.push_back(RouteAction::dropReturn{operationID});
    actions.push_back(RouteAction::complete{attachment.routeID});
    finish(operationID);
  }
  return actions;
}

std::vector<IMERouteAction> IMERouteLifecycle::submitDecision(const IMERouteEvent::submitDecision& event) {
  if (const auto* deciding = state_.as<RouteState::submitDecisionPending>()) {
    // The revision is not compared here: the first decision for the operation settles it.
    if (deciding->application.operation.operationID != event.operationID) return {};
    IMERouteAttachment attachment = deciding->application.attachment;
    if (event.requestsSubmit && event.exactTargetIsFrontmost) {
      state_ = RouteState::returnPending{{attachment, event.operationID, event.decisionRevision}};
      return {RouteAction::postReturn{event.operationID, attachment.routeID, attachment.bindingID}};
    }
    finish(event.operationID);
    if (event.requestsSubmit)
      return {RouteAction::dropReturn{event.operationID}, RouteAction::complete{attachment.routeID}};
    return {RouteAction::complete{attachment.routeID}};
  }
  if (auto* pending = state_.as<RouteState::returnPending>()) {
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
  if (state_.is<RouteState::attached>()) {
    matches = !superseded;
  } else if (const auto* applying = state_.as<RouteState::applyingTerminal>()) {
    matches = superseded && superseded->operationID == applying->application.operation.operationID &&
              !superseded->decisionRevision;
  } else if (const auto* deciding = state_.as<RouteState::submitDecisionPending>()) {
    matches = superseded && superseded->operationID == deciding->application.operation.operationID;
  } else if (const auto* pending = state_.as<RouteState::returnPending>()) {
    matches = superseded && superseded->operationID == pending->pendingReturn.operationID &&
              superseded->decisionRevision == pending->pendingReturn.decisionRevision;
  }
  if (!matches) return {};
  finish(superseded ? std::optional<Uuid>(superseded->operationID) : std::nullopt);
  return {RouteAction::abandon{routeID}, RouteAction::complete{routeID}};
}

void IMERouteLifecycle::finish(std::optional<Uuid> operationID) {
  state_ = RouteState::completed{{*currentRouteID(), operationID}};
  desired_.reset();
}

}  // namespace tamsel::ime_model
