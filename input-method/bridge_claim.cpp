// Route claim and phases: which phase message binds, updates, stores, waits or is refused; the
// claim of a waiting route on activation; the record of a new binding; the submit flag and the
// insertion context; the join of dictated text to the text around the caret; the route wait's actions.
#include <limits>

#include "common/commit_only_apps.h"
#include "input-method/bridge.h"
#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

using platform::input_method_kit::NSNotFound;
using platform::input_method_kit::TextRange;

namespace {

std::string phaseName(common::ImePhase phase) {
  return phase == common::ImePhase::finalizing ? "finalizing" : "dictating";
}
ime_model::TranscriptPhase transcriptPhase(common::ImePhase phase) {
  return phase == common::ImePhase::finalizing ? ime_model::TranscriptPhase::finalizing
                                               : ime_model::TranscriptPhase::dictating;
}
ime_model::IMERoutePresentationPhase presentationPhase(common::ImePhase phase) {
  return phase == common::ImePhase::finalizing ? ime_model::IMERoutePresentationPhase::finalizing
                                               : ime_model::IMERoutePresentationPhase::dictating;
}
common::ImePhase imePhase(ime_model::IMERoutePresentationPhase phase) {
  return phase == ime_model::IMERoutePresentationPhase::finalizing ? common::ImePhase::finalizing
                                                                   : common::ImePhase::dictating;
}

// The first tuning of a fresh route; every animation frame installs the live one.
ime_model::TranscriptTuning initialTuning() { return ime_model::TranscriptTuning{}; }

}  // namespace

std::optional<std::int64_t> Bridge::selectionEnd(TextRange selection) {
  if (selection.location == NSNotFound || selection.length == NSNotFound) return std::nullopt;
  std::int64_t end = 0;
  if (__builtin_add_overflow(selection.location, selection.length, &end)) return std::nullopt;
  return end;
}

bool Bridge::commitOnlyClient(const std::string& bundleID) const {
  return common::CommitOnlyApps::contains(bundleID, surroundings_.settings.get());
}

ime_model::IMERouteDesiredPresentation Bridge::desiredOf(const LiveRoute& route) const {
  return {{route.routeID}, route.revision, presentationPhaseOf(*route.animator), route.animator->transcript(),
          route.submitPending};
}

std::string Bridge::setPhase(common::ImePhase phase, const platform::Uuid& routeID, bool allowFreshClaim) {
  const auto name = phaseName(phase);
  if (routeRetired_) {
    if (phase == common::ImePhase::finalizing || !allowFreshClaim) {
      surroundings_.log("⏭️ setPhase " + name + " ignored — route retired");
      return "";
    }
    routeRetired_ = false;
  }
  bool rechosen = false;
  if (phase == common::ImePhase::dictating) {
    controller_ = bestLiveActiveController();
    rechosen = true;
  }
  const auto client = currentClientID();
  const auto bound = activeBundleID();
  if (const auto* decision = std::get_if<PendingSubmitDecisionRoute>(&state_)) {
    surroundings_.log("🚫 BLOCKED setPhase route=" + routeID.uuidString() + " while terminal operation=" +
                      decision->operationID.uuidString() + " awaits submit decision");
    return "";
  }
  if (const auto* ret = std::get_if<PendingReturnRoute>(&state_)) {
    surroundings_.log("🚫 BLOCKED setPhase route=" + routeID.uuidString() + " while Return operation=" +
                      ret->operationID.uuidString() + " is incomplete");
    return "";
  }
  if (auto* route = live()) {
    if (route->routeID != routeID && allowFreshClaim && client != "-") {
      surroundings_.log("🟢 setPhase fresh route claim: dropping route=" + route->routeID.uuidString() +
                        " sticky=" + route->stickyClientID + " for route=" + routeID.uuidString() + " client=" + client);
      auto fresh = freshRoute(client, routeID, phase);
      resetLifecycle(fresh);
      state_ = std::move(fresh);
      afterBinding(rechosen);
      return bound;
    }
    if (route->routeID == routeID && route->stickyClientID == client) {
      surroundings_.log("🟡 setPhase phase=" + name + " client=" + client + " sticky=" + route->stickyClientID);
      updateLiveRoute(*route, phase);
      afterBinding(rechosen);
      return bound;
    }
    if (route->routeID == routeID) {
      surroundings_.log("🟡 setPhase phase=" + name + " sticky=" + route->stickyClientID + " currentClient=" + client +
                        " route unavailable, storing for replay");
      updateLiveRoute(*route, phase);
      return "";
    }
    surroundings_.log("🚫 BLOCKED generic setPhase replay cannot replace live route=" + route->routeID.uuidString() +
                      " with route=" + routeID.uuidString());
    recordGenericReplayRefusal(phase);
    return "";
  }
  if (allowFreshClaim && client != "-") {
    applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::otherRouteClaimed{routeID}}));
    latestRouteID_ = routeID;
    auto fresh = freshRoute(client, routeID, phase);
    resetLifecycle(fresh);
    state_ = std::move(fresh);
    surroundings_.log("🟢 setPhase phase=" + name + " sticky claimed client=" + client);
    afterBinding(rechosen);
    return bound;
  }
  if (allowFreshClaim) {
    latestRouteID_ = routeID;
    auto front = frontmostProcessIdentifier();
    applyWaitActions(routeWait_.handle(
        {ime_model::IMERouteWaitEvent::claimFoundNoClient{routeID, presentationPhase(phase), front, now()}}));
    if (routeWait_.waitingRouteID() == routeID) {
      surroundings_.log("⏳ setPhase phase=" + name + " client=- no active client: route=" +
                        shortID(routeID.uuidString()) + " waits for a client in pid " + pidText(front, "?"));
    } else {
      surroundings_.log("🚫 BLOCKED setPhase phase=" + name + " client=- no active client");
    }
    return "";
  }
  if (routeWait_.waitingRouteID() == routeID) {
    routeWait_.handle({ime_model::IMERouteWaitEvent::phase{routeID, presentationPhase(phase)}});
    surroundings_.log("⏳ setPhase " + name + " route=" + shortID(routeID.uuidString()) +
                      " kept: the route is waiting for a client");
    return "";
  }
  recordGenericReplayRefusal(phase);
  surroundings_.log("🚫 BLOCKED generic setPhase replay route=" + routeID.uuidString() + " state has no route");
  return "";
}

void Bridge::updateLiveRoute(LiveRoute& route, common::ImePhase phase) {
  latestRouteID_ = route.routeID;
  route.animator->setPhase(transcriptPhase(phase));
  ++route.revision;
  lifecycle_.handle({ime_model::IMERouteEvent::desiredUpdate{desiredOf(route)}});
}

void Bridge::afterBinding(bool rechosen) {
  auto* client = currentClient();
  if (rechosen) {
    establishInitialInsertionGeometry(client);
  } else if (client) {
    if (auto end = selectionEnd(client->selectedRange())) publishRect(*client, *end);
  }
  ensureAnimationRunning();
}

LiveRoute Bridge::freshRoute(const std::string& stickyClientID, const platform::Uuid& routeID, common::ImePhase phase) {
  clearLayoutGeometryPlaceholder("fresh route");
  insertionGeometryProbeAttempted_ = false;
  compositionRectLogged_ = false;
  beeRect_.reset();
  LiveRoute route;
  route.stickyClientID = stickyClientID;
  route.routeID = routeID;
  route.bindingID = platform::Uuid::random();
  route.controllerID = controller_ ? controller_->routeIdentity : platform::Uuid::random();
  const auto* entry = entryFor(controller_);
  route.target = {entry && entry->processIdentifier ? *entry->processIdentifier : -1, activeBundleID(),
                  route.controllerID.uuidString()};
  route.startedAt = now();
  route.commitOnly = commitOnlyClient(route.target.windowToken);
  route.animator = std::make_shared<ime_model::LiveTranscriptAnimator>(initialTuning());
  route.animator->setPhase(transcriptPhase(phase));
  if (route.commitOnly) {
    surroundings_.log("🟢 commit-only client " + route.target.windowToken + ": real text only, no marked text");
  }
  return route;
}

void Bridge::resetLifecycle(const LiveRoute& route) {
  lifecycle_ = ime_model::IMERouteLifecycle();
  auto actions = lifecycle_.handle({ime_model::IMERouteEvent::begin{route.attachment(), desiredOf(route)}});
  bool rendered = false;
  for (const auto& action : actions) rendered |= action.as<ime_model::IMERouteAction::render>() != nullptr;
  if (!rendered) surroundings_.log("🟠 lifecycle refused fresh route=" + route.routeID.uuidString());
}

void Bridge::recordGenericReplayRefusal(common::ImePhase phase) {
  auto actions = lifecycle_.handle({ime_model::IMERouteEvent::genericPhaseReplay{presentationPhase(phase)}});
  for (const auto& action : actions) {
    if (action.as<ime_model::IMERouteAction::refuseGenericPhaseReplay>()) {
      surroundings_.log("🟠 lifecycle refused generic phase replay");
      return;
    }
  }
}

void Bridge::claimWaitingRoute(const ime_model::IMEWaitingRoute& waiting, const ControllerHandle& controller,
                               std::optional<std::int32_t> pid, const std::optional<ime_model::IMEHeldTerminal>& held,
                               std::int64_t alreadyInField) {
  controller_ = controller;
  routeRetired_ = false;
  latestRouteID_ = waiting.routeID;
  auto route = freshRoute(controller->clientID(), waiting.routeID, imePhase(waiting.phase));
  route.submitPending = waiting.submitPending;
  route.startedAt = waiting.startedAt;
  route.priorSource = waiting.sourceControllerID;
  route.priorRealized = waiting.realizedLength;
  if (waiting.sourceControllerID) clearPendingInsertion();
  if (alreadyInField < 1) {
    if (!waiting.transcript.empty()) {
      placeJoin(route);
      decideStart(route, waiting.transcript, true);
      auto shaped = route.join ? route.join->shapedStart(waiting.transcript) : waiting.transcript;
      route.animator->updateTranscript(shaped, waiting.frozenLength, 0);
      route.frozenLen = waiting.frozenLength;
    }
  } else {
    route.animator->resume(waiting.transcript, waiting.frozenLength, alreadyInField);
    route.frozenLen = waiting.frozenLength;
  }
  resetLifecycle(route);
  state_ = route;
  surroundings_.log("🟢 ACTIVATE pid=" + pidText(pid, "nil") + " client=" + controller->clientID() +
                    " claimed waiting route=" + shortID(waiting.routeID.uuidString()) + " phase=" +
                    phaseName(imePhase(waiting.phase)) + " replayLen=" +
                    std::to_string(utf16Length(waiting.transcript)) + " frozen=" +
                    std::to_string(waiting.frozenLength) + " alreadyInField=" + std::to_string(alreadyInField) +
                    " heldCommit=" + boolText(held.has_value()));
  if (!held) {
    auto* client = controller->client.get();
    if (waiting.phase == ime_model::IMERoutePresentationPhase::dictating) {
      establishInitialInsertionGeometry(client);
    } else if (client) {
      if (auto end = selectionEnd(client->selectedRange())) publishRect(*client, *end);
    }
    ensureAnimationRunning();
    return;
  }
  cancel(heldTerminalExpiry_);
  auto disposition = commitText(held->text, held->operationID, waiting.routeID, held->submit, held->returnDelayMs);
  settleDeferred(held->operationID, disposition);
}

void Bridge::settleDeferred(const platform::Uuid& operationID, const TerminalDisposition& disposition) {
  if (sink_.settleDeferredTerminal) sink_.settleDeferredTerminal(operationID, disposition);
}

void Bridge::setSubmitPending(bool pending) {
  surroundings_.log("🟡 setSubmitPending " + boolText(pending));
  if (auto* route = live()) {
    route->submitPending = pending;
    ++route->revision;
    lifecycle_.handle({ime_model::IMERouteEvent::desiredUpdate{desiredOf(*route)}});
  } else if (isIdle()) {
    routeWait_.handle({ime_model::IMERouteWaitEvent::submitPending{pending}});
  }
}

void Bridge::setInsertionContext(const std::string& before, const std::string& after,
                                 std::optional<std::int64_t> caretUTF16) {
  pendingInsertionBefore_ = before;
  pendingInsertionAfter_ = after;
  pendingInsertionCaret_ = caretUTF16;
  edgeModels();
}

void Bridge::clearPendingInsertion() {
  pendingInsertionBefore_.reset();
  pendingInsertionAfter_.reset();
  pendingInsertionCaret_.reset();
}

void Bridge::placeJoin(LiveRoute& route) {
  std::optional<std::int64_t> clientCaret;
  if (pendingInsertionBefore_ || pendingInsertionAfter_) {
    auto* client = currentClient();
    TextRange selection = client ? client->selectedRange() : TextRange{NSNotFound, 0};
    if (selectionEnd(selection)) clientCaret = selection.location;
    // Our own geometry placeholder moves the client's caret past it; the text goes where it stands.
    if (client && layoutGeometryClient_.get() == client && client->markedRange() == layoutGeometryMarkedRange_) {
      clientCaret = layoutGeometryMarkedRange_.location;
    }
  }
  auto placement =
      ime_model::DictationJoin::place(pendingInsertionBefore_, pendingInsertionAfter_, pendingInsertionCaret_, clientCaret);
  route.padding = placement.padding;
  route.join = placement.join;
  if (pendingInsertionBefore_ && !route.join->context) {
    surroundings_.log("🟠 CASING: accessibility caret " + std::to_string(pendingInsertionCaret_.value_or(-1)) +
                      " is not the client's " + (clientCaret ? std::to_string(*clientCaret) : "(no selection)") +
                      ": no casing decision");
  }
}

void Bridge::applyWaitActions(const std::vector<ime_model::IMERouteWaitAction>& actions) {
  for (const auto& action : actions) {
    if (const auto* ended = action.as<ime_model::IMERouteWaitAction::endForAppSwitch>()) {
      endForAppSwitch(ended->routeID, ended->realizedLength);
    } else if (const auto* rejected = action.as<ime_model::IMERouteWaitAction::rejectTerminal>()) {
      cancel(heldTerminalExpiry_);
      surroundings_.log("🟠 held commit operation=" + rejected->operationID.uuidString() +
                        " refused: it reached no field");
      settleDeferred(rejected->operationID, TerminalDisposition::rejected());
    }
  }
}

void Bridge::endForAppSwitch(const platform::Uuid& routeID, std::int64_t realizedLength) {
  surroundings_.log("🟠 SWITCHED AWAY while route=" + shortID(routeID.uuidString()) +
                    " waited for a client: dictation ended realized=" + std::to_string(realizedLength));
  switchedAwayRouteID_ = routeID;
  routeRetired_ = true;
  clearPendingInsertion();
  surroundings_.send(protocol::InputToTamsel{protocol::InputToTamsel::ContextLost{realizedLength > 0, realizedLength}});
}

}  // namespace tamsel::input_method
