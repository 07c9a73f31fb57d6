#pragma once
// The twin for tests: keeps every post, delivers it to its own observers as the bus would, and
// lets a test deliver a notification "from another process" (receive). Built without a bus it
// behaves as the real centre does then.
#include <mutex>
#include <vector>

#include "platform/session/distributed_notification_center.h"
#include "platform/session/observer_list.h"

namespace tamsel::platform::session {

class RecordingDistributedNotificationCenter final : public DistributedNotificationCenter {
 public:
  explicit RecordingDistributedNotificationCenter(bool hasBus = true) : hasBus_(hasBus) {}

  void post(std::string_view name, const UserInfo& userInfo) override;
  std::expected<ObserverToken, SessionError> addObserver(std::string name, DeliveryQueue queue,
                                                         ObserverBlock block) override;
  void removeObserver(ObserverToken token) override;

  // A notification from another process of this user.
  void receive(const Notification& notification) const;
  std::vector<Notification> posted() const;

 private:
  bool hasBus_;
  ObserverList observers_;
  mutable std::mutex lock_;
  std::vector<Notification> posted_;
};

}  // namespace tamsel::platform::session
