#include "platform/session/distributed_notification_center_recording.h"

namespace tamsel::platform::session {

void RecordingDistributedNotificationCenter::post(std::string_view name, const UserInfo& userInfo) {
  if (!hasBus_) return;
  Notification notification{std::string(name), userInfo};
  {
    std::lock_guard guard(lock_);
    posted_.push_back(notification);
  }
  observers_.deliver(notification);
}

std::expected<ObserverToken, SessionError> RecordingDistributedNotificationCenter::addObserver(std::string name,
                                                                                             DeliveryQueue queue,
                                                                                             ObserverBlock block) {
  if (!hasBus_) return std::unexpected(SessionError{"cannot observe " + name + ": no session bus"});
  return observers_.add(std::move(name), std::move(queue), std::move(block));
}

void RecordingDistributedNotificationCenter::removeObserver(ObserverToken token) { observers_.remove(token); }

void RecordingDistributedNotificationCenter::receive(const Notification& notification) const {
  observers_.deliver(notification);
}

std::vector<Notification> RecordingDistributedNotificationCenter::posted() const {
  std::lock_guard guard(lock_);
  return posted_;
}

}  // namespace tamsel::platform::session
