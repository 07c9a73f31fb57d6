#include "input-method/bridge.h"

#include <algorithm>
#include <cmath>

#include "common/redact.h"
#include "ime-model/route/controller_choice.h"
#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

using platform::input_method_kit::NSNotFound;
using platform::input_method_kit::TextRange;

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

void Bridge::startTask(Task& slot, platform::Clock::Duration delay, std::function<void()> body) {
  cancel(slot);
  slot = std::make_shared<bool>(false);
  auto task = slot;
  continueTask(task, delay, std::move(body));
}

void Bridge::continueTask(const Task& task, platform::Clock::Duration delay, std::function<void()> body) {
  continueTaskAt(task, timers().now() + std::max(delay, platform::Clock::Duration::zero()), std::move(body));
}

void Bridge::continueTaskAt(const Task& task, platform::Clock::Instant deadline, std::function<void()> body) {
  std::weak_ptr<int> life = alive_;
  auto main = surroundings_.main;
  auto run = [life, task, body = std::move(body)] {
    if (*task || life.expired()) return;
    body();
  };
  timers().wakeAt(deadline, [main, run] { main(run); });
}

void Bridge::cancel(Task& task) {
  if (task) *task = true;
  task.reset();
}

double Bridge::now() const {
  return std::chrono::duration<double>(surroundings_.uptime.now().time_since_epoch()).count();
}

std::string Bridge::redact(std::string_view text) const { return common::redact(text, surroundings_.canary); }

std::int64_t Bridge::uptimeNs() const { return surroundings_.uptime.now().time_since_epoch().count(); }

std::optional<std::int32_t> Bridge::frontmostProcessIdentifier() const {
  auto front = surroundings_.workspace.frontmostApplication();
  return front ? std::optional(front->processIdentifier) : std::nullopt;
}

const std::optional<ime_model::DictationEdges::Models>& Bridge::edgeModels() {
  if (edgeModelsLoaded_) return edgeModels_;
  edgeModelsLoaded_ = true;
  auto loaded = surroundings_.loadEdgeModels
                    ? surroundings_.loadEdgeModels()
                    : std::unexpected(std::string("this input method carries no punctuation-edges model"));
  if (loaded) {
    edgeModels_ = *loaded;
    surroundings_.log("🔡 CASING: punctuation-edges models loaded (start keeps a capital at p ≥ 0.8)");
  } else {
    surroundings_.log("🔴 CASING: punctuation-edges models did not load (" + loaded.error() + "): the rule decides");
  }
  return edgeModels_;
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
                      ": activated before Tamsel's link was lost and its client answers no application id");
    activeControllers_.erase(entry->controller.get());
    entry = bestActiveEntry();
  }
  return entry ? entry->controller : nullptr;
}

const ActiveController* Bridge::entryFor(const ControllerHandle& controller) const {
  auto found = controller ? activeControllers_.find(controller.get()) : activeControllers_.end();
  return found == activeControllers_.end() ? nullptr : &found->second;
}

platform::input_method_kit::IMKTextInput* Bridge::currentClient() const {
  return controller_ ? controller_->client.get() : nullptr;
}

std::string Bridge::currentClientID() const { return controller_ ? controller_->clientID() : "-"; }

std::string Bridge::stickyOfState() const {
  return std::visit(
      [](const auto& route) -> std::string {
        if constexpr (requires { route.stickyClientID; }) return route.stickyClientID;
        return "-";
      },
      state_);
}

std::string Bridge::activeBundleID() const {
  auto* client = currentClient();
  if (!client) return "-";
  auto bundle = client->bundleIdentifier();
  return bundle && !bundle->empty() ? *bundle : "-";
}

bool Bridge::isStickyRouteAvailable() const {
  if (!controller_ || !entryFor(controller_) || isIdle()) return false;
  return stickyOfState() == controller_->clientID();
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

void Bridge::toIdleAndRechoose() {
  cancel(returnTask_);
  state_ = IdleRoute{};
  rechoose();
}

}  // namespace tamsel::input_method
