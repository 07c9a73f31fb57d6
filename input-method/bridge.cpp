#include "input-method/bridge.h"

#include <algorithm>
#include <cmath>

#include "ime-model/route/controller_choice.h"
#include "platform/sim/desk_text.h"

namespace tamsel::input_method {

using platform::input_method_kit::NSNotFound;
using platform::input_method_kit::TextRange;

namespace {

std::string pidText(std::optional<std::int32_t> pid, std::string_view absent) {
  return pid ? std::to_string(*pid) : std::string(absent);
}

std::u16string utf16(const std::string& text) { return platform::sim::utf16FromUTF8(text).value_or(u""); }

std::string rangeText(TextRange range) {
  auto location = range.location == NSNotFound ? std::string("notfound") : std::to_string(range.location);
  return "{" + location + "," + std::to_string(range.length) + "}";
}

ime_model::IMERouteAttachment attachmentOf(const LiveRoute& route) {
  return {{route.routeID}, {route.bindingID}, route.target, {route.controllerID}};
}

}  // namespace

std::string_view routeStateName(const DictationRouteState& state) {
  struct Name {
    std::string_view operator()(const LiveRoute&) const { return "live"; }
    std::string_view operator()(const PendingSubmitDecisionRoute&) const { return "pendingSubmitDecision"; }
    std::string_view operator()(const PendingReturnRoute&) const { return "pendingReturn"; }
    std::string_view operator()(const IdleRoute&) const { return "idle"; }
  };
  return std::visit(Name{}, state);
}

Bridge::Bridge(Surroundings surroundings) : surroundings_(std::move(surroundings)) {
  namespace notices = platform::accessibility::WorkspaceNotifications;
  activationObserver_ = surroundings_.workspace.notificationCenter().addObserver(
      std::string(notices::didActivateApplication), surroundings_.main,
      [this](const platform::session::Notification& notification) {
        auto found = notification.userInfo.find(std::string(notices::applicationKey));
        if (found == notification.userInfo.end()) return;
        std::int32_t pid = 0;
        try {
          pid = std::stoi(found->second);
        } catch (...) {
          return;
        }
        applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::frontmostChanged{pid}}));
      });
  mouseMonitor_ = surroundings_.workspace.addGlobalMouseDownMonitor(
      surroundings_.main, [this](const platform::accessibility::MouseDownEvent& event) {
        userInput(surroundings_.workspace.ownerProcess(event.windowNumber), event.timestamp, "click");
      });
  surroundings_.log(std::string("USER INPUT mouse monitor installed=") + (mouseMonitor_ ? "true" : "false"));
}

Bridge::~Bridge() {
  surroundings_.workspace.notificationCenter().removeObserver(activationObserver_);
  if (mouseMonitor_) surroundings_.workspace.removeMonitor(*mouseMonitor_);
}

double Bridge::now() const {
  return std::chrono::duration<double>(surroundings_.uptime.now().time_since_epoch()).count();
}

std::optional<std::int32_t> Bridge::frontmostProcessIdentifier() const {
  auto front = surroundings_.workspace.frontmostApplication();
  return front ? std::optional(front->processIdentifier) : std::nullopt;
}

std::string Bridge::activeControllerSummary() const {
  std::vector<const ActiveController*> entries;
  for (const auto& [key, entry] : activeControllers_) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](auto* a, auto* b) { return a->activationOrder < b->activationOrder; });
  std::string pids;
  for (const auto* entry : entries) pids += (pids.empty() ? "" : ",") + pidText(entry->processIdentifier, "?");
  return std::to_string(entries.size()) + " [pids " + pids + "]";
}

std::optional<ActiveController> Bridge::bestActiveEntry() const {
  std::vector<ime_model::IMEControllerChoice::Candidate> candidates;
  for (const auto& [key, entry] : activeControllers_) {
    candidates.push_back({entry.controller->clientID(), entry.processIdentifier, entry.activationOrder,
                          entry.linkGeneration});
  }
  auto best = ime_model::IMEControllerChoice::best(candidates, frontmostProcessIdentifier(), linkGeneration_);
  if (!best) return std::nullopt;
  for (const auto& [key, entry] : activeControllers_) {
    if (entry.controller->clientID() == best->id) return entry;
  }
  return std::nullopt;
}

ControllerHandle Bridge::bestLiveActiveController() {
  auto entry = bestActiveEntry();
  while (entry && entry->linkGeneration != linkGeneration_) {
    auto bundle = entry->controller->client ? entry->controller->client->bundleIdentifier() : std::nullopt;
    ime_model::IMEControllerChoice::Candidate candidate{entry->controller->clientID(), entry->processIdentifier,
                                                        entry->activationOrder, entry->linkGeneration};
    if (!ime_model::IMEControllerChoice::isDeadLeftover(candidate, linkGeneration_, bundle)) break;
    surroundings_.log("🧹 dropping controller=" + entry->controller->clientID() +
                      " pid=" + pidText(entry->processIdentifier, "nil") +
                      ": activated before Tamsel's link was lost and its client answers no bundle id");
    activeControllers_.erase(entry->controller.get());
    entry = bestActiveEntry();
  }
  return entry ? entry->controller : nullptr;
}

const ActiveController* Bridge::entryFor(const ControllerHandle& controller) const {
  auto found = controller ? activeControllers_.find(controller.get()) : activeControllers_.end();
  return found == activeControllers_.end() ? nullptr : &found->second;
}

std::string Bridge::activeBundleID() const {
  if (!controller_ || !controller_->client) return "-";
  auto bundle = controller_->client->bundleIdentifier();
  return bundle && !bundle->empty() ? *bundle : "-";
}

bool Bridge::isStickyRouteAvailable() const {
  if (!controller_ || !entryFor(controller_)) return false;
  auto sticky = std::visit(
      [](const auto& route) -> std::optional<std::string> {
        if constexpr (requires { route.stickyClientID; }) return route.stickyClientID;
        return std::nullopt;
      },
      state_);
  return sticky == controller_->clientID();
}

void Bridge::logInputTiming(const std::string& label, const std::string& client, std::optional<std::int32_t> pid,
                            double at) {
  const auto& input = routeWait_.lastInput();
  if (!input || at - input->at >= 2) return;
  surroundings_.log("INPUT TIMING " + label + " client=" + client.substr(0, 8) + " pid=" + pidText(pid, "?") +
                    " sinceInputMs=" + std::to_string(std::llround((at - input->at) * 1000)) +
                    " inputPid=" + pidText(input->processIdentifier, "?"));
}

void Bridge::rechoose() {
  auto best = bestActiveEntry();
  controller_ = best ? best->controller : nullptr;
}

void Bridge::bindLiveRoute(LiveRoute route) {
  for (const auto& [key, entry] : activeControllers_) {
    if (entry.controller->clientID() == route.stickyClientID) controller_ = entry.controller;
  }
  latestRouteID_ = route.routeID;
  routeRetired_ = false;
  ime_model::IMERouteDesiredPresentation desired{{route.routeID}, route.revision,
                                                 ime_model::IMERoutePresentationPhase::dictating,
                                                 route.animator->transcript(), route.submitPending};
  lifecycle_.handle({ime_model::IMERouteEvent::begin{attachmentOf(route), desired}});
  state_ = std::move(route);
}

Bridge::ActivationEvent Bridge::activate(const ControllerHandle& controller, std::optional<std::int32_t> pid) {
  ++activationOrder_;
  activeControllers_[controller.get()] = {controller, pid, activationOrder_, linkGeneration_};
  const auto client = controller->clientID();
  if (isIdle()) {
    rechoose();
    auto at = now();
    logInputTiming("activate", client, pid, at);
    auto actions = routeWait_.handle(
        {ime_model::IMERouteWaitEvent::activated{{controller->routeIdentity}, pid, at}});
    applyWaitActions(actions);
    surroundings_.log("🟢 ACTIVATE idle pid=" + pidText(pid, "nil") + " client=" + client + " candidates=" +
                      std::to_string(activeControllers_.size()) + " waiting for sticky owner");
    return ActivationEvent::none;
  }
  if (auto* live = std::get_if<LiveRoute>(&state_)) {
    if (live->stickyClientID == client) {
      controller_ = controller;
      auto phase = live->animator->currentPhase() == ime_model::TranscriptPhase::finalizing ? "finalizing" : "dictating";
      surroundings_.log("🟡 ACTIVATE sticky restored pid=" + pidText(pid, "nil") + " client=" + client +
                        " phase=" + phase + " replaying display");
      return ActivationEvent::stickyRestored;
    }
    surroundings_.log("🚫 ACTIVATE ignored pid=" + pidText(pid, "nil") + " client=" + client +
                      " sticky=" + live->stickyClientID);
    return ActivationEvent::none;
  }
  // A pending decision or Return: the exact target in front takes the current controller.
  const auto& pending = std::holds_alternative<PendingReturnRoute>(state_)
                            ? static_cast<const PendingSubmitDecisionRoute&>(std::get<PendingReturnRoute>(state_))
                            : std::get<PendingSubmitDecisionRoute>(state_);
  auto bundle = controller->client ? controller->client->bundleIdentifier() : std::nullopt;
  ime_model::DictationTargetIdentity target{pid.value_or(-1), bundle && !bundle->empty() ? *bundle : "-", client};
  bool exact = ime_model::IMERouteAttachmentAuthorization::isExactAndFrontmost(
      pending.attachment, target, {controller->routeIdentity}, frontmostProcessIdentifier());
  if (exact) {
    controller_ = controller;
  } else if (auto* ret = std::get_if<PendingReturnRoute>(&state_)) {
    surroundings_.log("🚫 ACTIVATE ignored for pending Return operation=" + ret->operationID.uuidString() +
                      " controller=" + client);
  }
  return ActivationEvent::none;
}

Bridge::DeactivationEvent Bridge::deactivate(const ControllerHandle& controller) {
  const auto client = controller->clientID();
  const auto* entry = entryFor(controller);
  auto pid = entry ? entry->processIdentifier : std::nullopt;
  logInputTiming("deactivate", client, pid, now());
  activeControllers_.erase(controller.get());
  const bool current = controller_ == controller;
  if (isIdle()) {
    if (current) rechoose();
    surroundings_.log("⏭️ DEACTIVATE idle client=" + client);
  } else if (auto* ret = std::get_if<PendingReturnRoute>(&state_)) {
    if (ret->attachment.controllerID.rawValue == controller->routeIdentity) {
      if (current) rechoose();
      surroundings_.log("🟡 DEACTIVATE during route-bound Return operation=" + ret->operationID.uuidString() +
                        " delayElapsed=" + (ret->delayElapsed ? "true" : "false"));
    }
  } else if (auto* decision = std::get_if<PendingSubmitDecisionRoute>(&state_)) {
    if (decision->attachment.controllerID.rawValue == controller->routeIdentity && current) rechoose();
  } else if (auto* live = std::get_if<LiveRoute>(&state_)) {
    if (live->stickyClientID == client) {
      fieldVanished(*live, controller->client.get(), "deactivate client=" + client, false);
    } else {
      surroundings_.log("🚫 DEACTIVATE ignored client=" + client + " sticky=" + live->stickyClientID);
    }
  }
  return DeactivationEvent::none;
}

std::int64_t Bridge::shownLength(const LiveRoute& route) const {
  return static_cast<std::int64_t>(utf16(route.animator->displayedText()).size());
}

void Bridge::insertShown(const LiveRoute& route, TextRange range) {
  if (controller_ && controller_->client) controller_->client->insertText(utf16(route.animator->displayedText()), range);
}

void Bridge::fieldVanished(LiveRoute route, platform::input_method_kit::IMKTextInput* client,
                           const std::string& reason, bool clientMayHaveCommitted) {
  TextRange clientMarked = client ? client->markedRange() : TextRange{NSNotFound, 0};
  bool clientHasMarked = clientMarked.location != NSNotFound && clientMarked.length > 0;
  route.animator->revealAll();
  auto shown = utf16(route.animator->displayedText());
  lifecycle_.handle({ime_model::IMERouteEvent::focusLost{}});
  std::int64_t committed = 0;
  if (clientMayHaveCommitted && !clientHasMarked && route.anchored) {
    committed = static_cast<std::int64_t>(shown.size());
  } else if (client) {
    if (route.markedLocation >= 0) {
      client->insertText(shown, {route.markedLocation, route.markedLength});
      committed = static_cast<std::int64_t>(shown.size());
    } else if (route.anchored && clientHasMarked) {
      client->insertText(shown, {NSNotFound, 0});
      committed = static_cast<std::int64_t>(shown.size());
    }
  }
  auto transcriptLength = static_cast<std::int64_t>(utf16(route.animator->transcript()).size());
  auto realized = std::min(committed + route.animator->committedLen(), transcriptLength);
  std::optional<ime_model::IMEControllerID> source;
  if (realized >= 1) {
    source = ime_model::IMEControllerID{route.controllerID};
  } else if (route.priorSource) {
    source = route.priorSource;
    realized = route.priorRealized;
  }
  surroundings_.log("🟠 FIELD GONE " + reason + ": route=" + route.routeID.uuidString().substr(0, 8) +
                    " committed shown text len=" + std::to_string(committed) + " realized=" + std::to_string(realized) +
                    " tracked=" + rangeText({route.markedLocation, route.markedLength}) +
                    " clientMarked=" + rangeText(clientMarked) + "; the route waits for a client in pid " +
                    std::to_string(route.target.processIdentifier));
  state_ = IdleRoute{};
  rechoose();
  ime_model::IMEWaitingRoute waiting{
      route.routeID,
      route.target.processIdentifier,
      route.animator->currentPhase() == ime_model::TranscriptPhase::finalizing
          ? ime_model::IMERoutePresentationPhase::finalizing
          : ime_model::IMERoutePresentationPhase::dictating,
      route.animator->transcript(),
      route.frozenLen,
      route.submitPending,
      source,
      realized,
      route.startedAt};
  applyWaitActions(
      routeWait_.handle({ime_model::IMERouteWaitEvent::fieldVanished{waiting, frontmostProcessIdentifier(), now()}}));
}

void Bridge::userInput(std::optional<std::int32_t> processIdentifier, double at, const std::string& kind) {
  auto lag = std::llround((now() - at) * 1000);
  if (kind == "click") surroundings_.log("USER INPUT click pid=" + pidText(processIdentifier, "?") + " lagMs=" + std::to_string(lag));
  applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::userInput{processIdentifier, at}}));
}

void Bridge::endRoute() {
  state_ = IdleRoute{};
  routeRetired_ = true;
}

void Bridge::appDisconnected() {
  ++linkGeneration_;
  applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::connectionLost{}}));
  if (isIdle()) return;
  if (auto* live = std::get_if<LiveRoute>(&state_)) {
    live->animator->revealAll();
    bool reachable = isStickyRouteAvailable();
    if (reachable && live->markedLocation >= 0) insertShown(*live, {live->markedLocation, live->markedLength});
    surroundings_.log("🟠 app disconnected: ending live route committedLen=" + std::to_string(shownLength(*live)) +
                      " reachable=" + (reachable ? "true" : "false"));
  } else {
    surroundings_.log("🟠 app disconnected: dropping a route whose text is already in");
  }
  lifecycle_.handle({ime_model::IMERouteEvent::abortCurrentRoute{}});
  endRoute();
  rechoose();
}

void Bridge::retireForShutdown(bool commitShownText) {
  applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::connectionLost{}}));
  auto name = std::string(routeStateName(state_));
  if (auto* live = std::get_if<LiveRoute>(&state_)) {
    live->animator->revealAll();
    bool reachable = isStickyRouteAvailable();
    std::int64_t committed = 0;
    if (commitShownText) {
      committed = shownLength(*live);
      if (reachable && live->markedLocation >= 0) {
        insertShown(*live, {live->markedLocation, live->markedLength});
      } else if (reachable && live->anchored && committed > 0) {
        insertShown(*live, {NSNotFound, 0});
      }
    }
    surroundings_.log("SHUTDOWN retired live route committedLen=" + std::to_string(committed) +
                      " reachable=" + (reachable ? "true" : "false"));
  }
  if (!isIdle()) lifecycle_.handle({ime_model::IMERouteEvent::abortCurrentRoute{}});
  endRoute();
  surroundings_.log("SHUTDOWN route " + name + " → idle; controllers=" + activeControllerSummary());
}

void Bridge::applyWaitActions(const std::vector<ime_model::IMERouteWaitAction>& actions) {
  for (const auto& action : actions) {
    if (const auto* ended = action.as<ime_model::IMERouteWaitAction::endForAppSwitch>()) {
      switchedAwayRouteID_ = ended->routeID;
      routeRetired_ = true;
      surroundings_.log("🟠 SWITCHED AWAY while route=" + ended->routeID.uuidString().substr(0, 8) +
                        " waited for a client: dictation ended realized=" + std::to_string(ended->realizedLength));
      surroundings_.send(protocol::InputToTamsel{
          protocol::InputToTamsel::ContextLost{ended->realizedLength > 0, ended->realizedLength}});
    }
  }
}

}  // namespace tamsel::input_method
