#pragma once
// Notifications between the processes of this user: a name and a text-to-text dictionary, posted
// by one process and delivered to the observers of that name in every process of the same user
// (the poster's own observers included). Nothing here blocks: without a bus, posting is a logged
// no-op and observing says it cannot observe.
#include <expected>
#include <string>
#include <string_view>

#include "platform/session/notification.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::session {

class DistributedNotificationCenter {
 public:
  virtual ~DistributedNotificationCenter() = default;

  virtual void post(std::string_view name, const UserInfo& userInfo) = 0;
  // The observer's block runs on `queue`; a notification from a process of another user never
  // reaches it. An error when no bus is there to observe.
  virtual std::expected<ObserverToken, SessionError> addObserver(std::string name, DeliveryQueue queue,
                                                                 ObserverBlock block) = 0;
  // After this returns the block is not called again.
  virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace tamsel::platform::session
