#include "platform/session/user_notifications.h"

namespace tamsel::platform::session {

void RecordingUserNotifications::post(std::string_view identifier, std::string_view title, std::string_view body) {
  std::lock_guard guard(lock_);
  posted_.push_back(Posted{std::string(identifier), std::string(title), std::string(body)});
}

std::vector<RecordingUserNotifications::Posted> RecordingUserNotifications::posted() const {
  std::lock_guard guard(lock_);
  return posted_;
}

}  // namespace tamsel::platform::session
