#pragma once
// The process's own notification centre: a name (and optional user information) posted from any
// thread reaches every observer of that name, each on the queue it named when it registered
// (usually the main queue). Posting never runs an observer inline and never waits for one, so a
// poster holding a lock cannot deadlock against an observer. One centre is made when the program
// is built up and handed to the components that post or observe.
#include <string>
#include <string_view>
#include <vector>

#include "platform/session/notification.h"
#include "platform/session/observer_list.h"

namespace tamsel::platform::session {

class NotificationCenter {
 public:
  NotificationCenter() = default;
  virtual ~NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observers of `name` get it in the order they registered; the token stays valid until removed.
  ObserverToken addObserver(std::string name, DeliveryQueue queue, ObserverBlock block);
  // After this returns the observer's block is not called again, also for posts already queued.
  void removeObserver(ObserverToken token);
  virtual void post(std::string_view name, UserInfo userInfo = {});

 private:
  ObserverList observers_;
};

// The twin for tests: delivers like the real centre and keeps every notification posted through it.
class RecordingNotificationCenter final : public NotificationCenter {
 public:
  void post(std::string_view name, UserInfo userInfo = {}) override;
  std::vector<Notification> posted() const;
  // The names posted, in order.
  std::vector<std::string> postedNames() const;

 private:
  mutable std::mutex lock_;
  std::vector<Notification> posted_;
};

}  // namespace tamsel::platform::session
