// The submit decision and the route-bound Return: a committed route waits for the application's
// decision, then for its Return delay, and asks for the Return only while the exact field that
// received the text is in front (with a 400 ms grace when it is not).
#include "ime-model/route/controller_choice.h"
#include "input-method/bridge.h"
#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

using Status = protocol::TamselIMERouteCompletionReplyStatus;
using ReturnStatus = protocol::TamselIMERouteReturnReplyStatus;

namespace {

std::string_view returnStatusName(ReturnStatus status) {
  switch (status) {
    case ReturnStatus::accepted: return "accepted";
    case ReturnStatus::duplicate: return "duplicate";
    case ReturnStatus::rejected: return "rejected";
  }
  return "rejected";
}

}  // namespace

bool Bridge::exactReturnAttachmentIsFrontmost(const ime_model::IMERouteAttachment& attachment,
                                              const ControllerHandle& given) const {
  const auto& controller = given ? given : controller_;
  const auto* entry = entryFor(controller);
  if (!entry) return false;
  auto bundle = controller->client ? controller->client->bundleIdentifier() : std::nullopt;
  ime_model::DictationTargetIdentity candidate{entry->processIdentifier.value_or(-1),
                                               bundle && !bundle->empty() ? *bundle : "-", controller->clientID()};
  return ime_model::IMERouteAttachmentAuthorization::isExactAndFrontmost(
      attachment, candidate, {controller->routeIdentity}, frontmostProcessIdentifier());
}

void Bridge::requestRouteBoundReturn(PendingReturnRoute route) {
  if (!exactReturnAttachmentIsFrontmost(route.attachment, nullptr)) return;
  route.returnRequested = true;
  state_ = route;
  surroundings_.log("🟢 ROUTE RETURN authorized operation=" + route.operationID.uuidString() +
                    " route=" + route.attachment.routeID.rawValue.uuidString() +
                    " binding=" + route.attachment.bindingID.rawValue.uuidString());
  surroundings_.send(
      protocol::InputToTamsel{protocol::InputToTamsel::RouteReturnRequest{route.operationID, route.decisionRevision}});
}

Status Bridge::beginPendingReturn(const ime_model::IMERouteAttachment& attachment, const std::string& stickyClientID,
                                  const platform::Uuid& operationID, std::uint64_t decisionRevision,
                                  std::uint32_t returnDelayMs, const std::vector<ime_model::IMERouteAction>& actions) {
  if (containsAction<ime_model::IMERouteAction::dropReturn>(actions)) {
    surroundings_.log("🟠 ROUTE RETURN dropped operation=" + operationID.uuidString() +
                      ": the target left before its Return; text stays, nothing is held for its return");
    toIdleAndRechoose();
    return Status::accepted;
  }
  if (!containsAction<ime_model::IMERouteAction::postReturn>(actions)) return Status::rejected;
  PendingReturnRoute route;
  static_cast<PendingSubmitDecisionRoute&>(route) = {attachment, stickyClientID, operationID, decisionRevision,
                                                     returnDelayMs};
  state_ = route;
  auto operation = operationID;
  startTask(returnTask_, std::chrono::milliseconds(returnDelayMs), [this, operation] { returnDelayElapsed(operation); });
  return Status::deferred;
}

void Bridge::returnDelayElapsed(const platform::Uuid& operationID) {
  auto* ret = std::get_if<PendingReturnRoute>(&state_);
  if (!ret || ret->operationID != operationID) return;
  ret->delayElapsed = true;
  if (exactReturnAttachmentIsFrontmost(ret->attachment, nullptr)) {
    requestRouteBoundReturn(*ret);
    return;
  }
  surroundings_.log("🟡 ROUTE RETURN due operation=" + operationID.uuidString() +
                    " but its target is not in front; dropping it unless it is back within " +
                    std::to_string(returnGrace.count()) + " ms");
  auto operation = operationID;
  startTask(returnTask_, returnGrace, [this, operation] { dropReturnIfTargetLeft(operation); });
}

void Bridge::dropReturnIfTargetLeft(const platform::Uuid& operationID) {
  auto* ret = std::get_if<PendingReturnRoute>(&state_);
  if (!ret || ret->operationID != operationID || ret->returnRequested ||
      exactReturnAttachmentIsFrontmost(ret->attachment, nullptr)) {
    return;
  }
  auto route = *ret;
  dropPendingReturn(route, "target still not in front");
  if (sink_.routeCompletion) sink_.routeCompletion(route.operationID, route.decisionRevision, Status::accepted);
}

void Bridge::dropPendingReturn(const PendingReturnRoute& route, const std::string& reason) {
  lifecycle_.handle({ime_model::IMERouteEvent::returnFocusChanged{route.operationID, false}});
  surroundings_.log("🟠 ROUTE RETURN dropped operation=" + route.operationID.uuidString() + " (" + reason +
                    "): text stays, nothing is held for the target's return");
  toIdleAndRechoose();
}

Status Bridge::routeReturnDidPost(const platform::Uuid& operationID, std::uint64_t decisionRevision, ReturnStatus status) {
  auto* ret = std::get_if<PendingReturnRoute>(&state_);
  if (!ret || ret->operationID != operationID || ret->decisionRevision != decisionRevision) return Status::rejected;
  if (status == ReturnStatus::accepted || status == ReturnStatus::duplicate) {
    auto actions = lifecycle_.handle({ime_model::IMERouteEvent::returnApplied{operationID}});
    if (!containsAction<ime_model::IMERouteAction::complete>(actions)) return Status::rejected;
    surroundings_.log("🟢 ROUTE RETURN service-confirmed operation=" + operationID.uuidString() +
                      " revision=" + std::to_string(decisionRevision) + " status=" + std::string(returnStatusName(status)));
    toIdleAndRechoose();
    return Status::accepted;
  }
  if (!exactReturnAttachmentIsFrontmost(ret->attachment, nullptr)) {
    dropPendingReturn(*ret, "the app refused it, target not in front");
    return Status::accepted;
  }
  return Status::rejected;
}

Status Bridge::resolveSubmit(const platform::Uuid& operationID, const platform::Uuid& routeID,
                             std::uint64_t decisionRevision, bool submit) {
  if (auto* ret = std::get_if<PendingReturnRoute>(&state_);
      ret && ret->operationID == operationID && ret->attachment.routeID.rawValue == routeID) {
    if (decisionRevision < ret->decisionRevision) return Status::duplicate;
    if (decisionRevision > ret->decisionRevision) {
      if (!submit) return Status::rejected;
      ret->decisionRevision = decisionRevision;
      bool exact = exactReturnAttachmentIsFrontmost(ret->attachment, nullptr);
      lifecycle_.handle({ime_model::IMERouteEvent::submitDecision{operationID, decisionRevision, true, exact}});
    }
    if (ret->delayElapsed && exactReturnAttachmentIsFrontmost(ret->attachment, nullptr)) requestRouteBoundReturn(*ret);
    return Status::deferred;
  }
  if (auto* decision = std::get_if<PendingSubmitDecisionRoute>(&state_);
      decision && decision->operationID == operationID && decision->attachment.routeID.rawValue == routeID) {
    if (decisionRevision < decision->decisionRevision) return Status::duplicate;
    decision->decisionRevision = decisionRevision;
    if (!submit) return finalizeWithoutSubmit(operationID, decisionRevision);
    bool exact = exactReturnAttachmentIsFrontmost(decision->attachment, nullptr);
    auto actions = lifecycle_.handle({ime_model::IMERouteEvent::submitDecision{operationID, decisionRevision, true, exact}});
    auto record = *decision;
    return beginPendingReturn(record.attachment, record.stickyClientID, operationID, decisionRevision,
                              record.returnDelayMs, actions);
  }
  return Status::rejected;
}

Status Bridge::finalizeWithoutSubmit(const platform::Uuid& operationID, std::uint64_t decisionRevision) {
  auto* decision = std::get_if<PendingSubmitDecisionRoute>(&state_);
  if (!decision || decision->operationID != operationID || decision->decisionRevision != decisionRevision) {
    return Status::rejected;
  }
  auto actions = lifecycle_.handle({ime_model::IMERouteEvent::submitDecision{operationID, decisionRevision, false, false}});
  if (!containsAction<ime_model::IMERouteAction::complete>(actions)) return Status::rejected;
  toIdleAndRechoose();
  return Status::accepted;
}

}  // namespace tamsel::input_method
