#include "platform/session/notification_center.h"

#include <utility>

namespace tamsel::platform::session {

ObserverToken NotificationCenter::addObserver(std::string name, DeliveryQueue queue, ObserverBlock block) {
  return observers_.add(std::move(name), std::move(queue), std::move(block));
}

void NotificationCenter::removeObserver(ObserverToken token) { observers_.remove(token); }

void NotificationCenter::post(std::string_view name, UserInfo userInfo) {
  observers_.deliver(Notification{std::string(name), std::move(userInfo)});
}

void RecordingNotificationCenter::post(std::string_view name, UserInfo userInfo) {
  {
    std::lock_guard guard(lock_);
    posted_.push_back(Notification{std::string(name), userInfo});
  }
  NotificationCenter::post(name, std::move(userInfo));
}

std::vector<Notification> RecordingNotificationCenter::posted() const {
  std::lock_guard guard(lock_);
  return posted_;
}

std::vector<std::string> RecordingNotificationCenter::postedNames() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& n : posted_) names.push_back(n.name);
  return names;
}

}  // namespace tamsel::platform::session
