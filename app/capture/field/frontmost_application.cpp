#include "app/capture/field/frontmost_application.h"

#include <charconv>

namespace tamsel::app::field {

namespace ax = platform::accessibility;

namespace {

std::optional<std::int32_t> notifiedPid(const platform::session::Notification& notice) {
  auto found = notice.userInfo.find(std::string(ax::WorkspaceNotifications::applicationKey));
  if (found == notice.userInfo.end()) return std::nullopt;
  std::int32_t pid = 0;
  const auto& text = found->second;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

}  // namespace

FrontmostApplication::~FrontmostApplication() {
  if (observer_) workspace_.notificationCenter().removeObserver(*observer_);
}

std::optional<std::int32_t> FrontmostApplication::processIdentifier() {
  if (observer_) return cachedPID_;
  observer_ = workspace_.notificationCenter().addObserver(
      std::string(ax::WorkspaceNotifications::didActivateApplication), mainQueue_,
      [this](const platform::session::Notification& notice) { cachedPID_ = notifiedPid(notice); });
  auto front = workspace_.frontmostApplication();
  cachedPID_ = front ? std::optional<std::int32_t>(front->processIdentifier) : std::nullopt;
  return cachedPID_;
}

}  // namespace tamsel::app::field
