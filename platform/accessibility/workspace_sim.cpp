#include "platform/accessibility/workspace_sim.h"

#include <nlohmann/json.hpp>

#include "platform/sim/desk_json.h"

namespace tamsel::platform::accessibility {

using nlohmann::json;

WorkspaceSim::WorkspaceSim(std::shared_ptr<sim::SimDeskClient> client, const Clock& clock)
    : client_(std::move(client)), clock_(clock) {
  handler_ = client_->addDeskEventHandler([this](const sim::DeskEvent& event) { deliver(event); });
}

WorkspaceSim::~WorkspaceSim() { client_->removeEventHandler(handler_); }

std::vector<RunningApplication> WorkspaceSim::runningApplications() const {
  std::vector<RunningApplication> result;
  auto answer = client_->request("applications");
  if (!answer) return result;
  try {
    std::optional<std::int32_t> frontmost;
    if (answer->contains("frontmost")) frontmost = static_cast<std::int32_t>(sim::readInt(*answer, "frontmost"));
    for (const auto& application : (*answer)["applications"]) {
      result.push_back(runningApplication(sim::applicationFromJSON(application), frontmost, clock_));
    }
  } catch (const sim::DeskCodingError&) {
    result.clear();
  }
  return result;
}

std::optional<RunningApplication> WorkspaceSim::frontmostApplication() const {
  for (auto& application : runningApplications()) {
    if (application.isActive) return application;
  }
  return std::nullopt;
}

bool WorkspaceSim::activate(std::int32_t pid) {
  auto answer = client_->request("activate", {{"pid", pid}});
  return answer && answer->value("activated", false);
}

std::vector<sim::Rect> WorkspaceSim::screens() const {
  std::vector<sim::Rect> result;
  auto answer = client_->request("screens");
  if (!answer) return result;
  try {
    for (const auto& screen : (*answer)["screens"]) result.push_back(sim::rectFromJSON(screen));
  } catch (const sim::DeskCodingError&) {
    result.clear();
  }
  return result;
}

std::vector<ScreenInfo> WorkspaceSim::screenInfos() const {
  auto answer = client_->request("screens");
  if (!answer) return {};
  try {
    std::vector<sim::Rect> frames, visible;
    for (const auto& screen : (*answer)["screens"]) frames.push_back(sim::rectFromJSON(screen));
    if (answer->contains("visible")) {
      for (const auto& frame : (*answer)["visible"]) visible.push_back(sim::rectFromJSON(frame));
    }
    return accessibility::screenInfos(frames, visible);
  } catch (const sim::DeskCodingError&) {
    return {};
  }
}

std::vector<WindowInfo> WorkspaceSim::windowList(bool onScreenOnly) const {
  std::vector<sim::DeskWindow> windows;
  auto answer = client_->request("windows");
  if (!answer) return {};
  try {
    for (const auto& window : (*answer)["windows"]) windows.push_back(sim::windowFromJSON(window));
  } catch (const sim::DeskCodingError&) {
    return {};
  }
  return windowInfos(windows, onScreenOnly);
}

sim::Point WorkspaceSim::mouseLocationTopLeft() const {
  auto answer = client_->request("mouse");
  if (!answer) return {};
  try {
    return sim::pointFromJSON(sim::readObject(*answer, "location"));
  } catch (const sim::DeskCodingError&) {
    return {};
  }
}

}  // namespace tamsel::platform::accessibility
