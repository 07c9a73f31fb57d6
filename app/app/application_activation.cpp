#include "app/app/application_activation.h"

#include <charconv>
#include <optional>
#include <utility>

#include "app/state/app_state.h"

namespace tamsel::app {

namespace {

namespace names = platform::accessibility::WorkspaceNotifications;

std::optional<std::string> userInfoValue(const platform::session::Notification& notice, std::string_view key) {
  const auto found = notice.userInfo.find(std::string(key));
  if (found == notice.userInfo.end()) return std::nullopt;
  return found->second;
}

std::optional<std::int32_t> pidOf(const std::string& text) {
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

bool ApplicationActivation::namesSelf(const platform::session::Notification& notice, const Identity& self) {
  // The pid tells two copies of the program apart; the bundle identifier stands in only while the
  // desktop has not said which pid is ours.
  if (self.pid > 0) {
    const auto text = userInfoValue(notice, names::applicationKey);
    const auto pid = text ? pidOf(*text) : std::nullopt;
    return pid && *pid == self.pid;
  }
  const auto bundleID = userInfoValue(notice, names::bundleIdentifierKey);
  return !self.bundleID.empty() && bundleID && *bundleID == self.bundleID;
}

ApplicationActivation::ApplicationActivation(platform::accessibility::Workspace& workspace,
                                             platform::session::NotificationCenter& center,
                                             platform::session::DeliveryQueue queue, Identity self,
                                             std::function<void()> onActive,
                                             std::function<bool()> anyOrdinaryWindowVisible)
    : workspace_(workspace) {
  observer_ = workspace_.notificationCenter().addObserver(
      std::string(names::didActivateApplication), std::move(queue),
      [&center, self = std::move(self), onActive = std::move(onActive),
       anyVisible = std::move(anyOrdinaryWindowVisible)](const platform::session::Notification& notice) {
        if (!namesSelf(notice, self)) return;
        center.post(AppState::didBecomeActiveNotification);
        if (onActive) onActive();
        if (anyVisible && !anyVisible()) center.post(AppState::openMainWindowRequest);
      });
}

ApplicationActivation::~ApplicationActivation() { workspace_.notificationCenter().removeObserver(observer_); }

}  // namespace tamsel::app
