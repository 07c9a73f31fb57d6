#pragma once
// Distributed notifications as D-Bus signals on the session bus: each post is the broadcast signal
// "Post" (name s, user info a{ss}) of interface org.tamsel.DistributedNotifications at object path
// /org/tamsel/DistributedNotifications. The session bus is the user's, but the sender's uid is
// still checked (org.freedesktop.DBus.GetConnectionUnixUser, once per sender, in arrival order)
// and signals from another uid are dropped with a log line, as are those of a sender that left the
// bus before its uid could be asked (it cannot be checked).
#include <memory>

#include "platform/session/distributed_notification_center.h"

namespace tamsel::platform::session {

class DBusDistributedNotificationCenter final : public DistributedNotificationCenter {
 public:
  // Without a bus (null), posts are logged no-ops and addObserver fails.
  explicit DBusDistributedNotificationCenter(std::shared_ptr<SessionBus> bus);
  ~DBusDistributedNotificationCenter() override;

  void post(std::string_view name, const UserInfo& userInfo) override;
  std::expected<ObserverToken, SessionError> addObserver(std::string name, DeliveryQueue queue,
                                                         ObserverBlock block) override;
  void removeObserver(ObserverToken token) override;

  static constexpr const char* kObjectPath = "/org/tamsel/DistributedNotifications";
  static constexpr const char* kInterface = "org.tamsel.DistributedNotifications";
  static constexpr const char* kSignal = "Post";

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform::session
