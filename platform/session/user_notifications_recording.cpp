#include "platform/session/user_notifications.h"

namespace tamsel::platform::session {

void RecordingUserNotifications::post(std::string_view identifier, std::string_view title, std::string_view body,
                                      PostFailed failed) {
  {
    std::lock_guard guard(lock_);
    posted_.push_back(Posted{std::string(identifier), std::string(title), std::string(body)});
  }
  if (!postFailure.empty() && failed) failed(postFailure);
}

void RecordingUserNotifications::requestAuthorization(std::function<void(bool, const std::string&)> answer) {
  ++authorizationRequests;
  answer(granted, error);
}

void RecordingUserNotifications::setClickHandler(std::function<void(const std::string&)> clicked) {
  std::lock_guard guard(lock_);
  clicked_ = std::move(clicked);
}

bool RecordingUserNotifications::click(const std::string& identifier) {
  std::function<void(const std::string&)> clicked;
  {
    std::lock_guard guard(lock_);
    clicked = clicked_;
  }
  if (!clicked) return false;
  clicked(identifier);
  return true;
}

std::vector<RecordingUserNotifications::Posted> RecordingUserNotifications::posted() const {
  std::lock_guard guard(lock_);
  return posted_;
}

}  // namespace tamsel::platform::session
