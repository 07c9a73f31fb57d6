#pragma once
// User notifications through org.freedesktop.Notifications.Notify on the session bus. The id the
// server gives a notification is kept by identifier and passed as replaces_id on the next post of
// that identifier (posts go out one after the other for that). Each post carries the "default"
// action; the server's ActionInvoked signal for it reaches the click handler, on the bus thread,
// with the identifier. Authorisation is granted when a server answers GetServerInformation. Calls
// are asynchronous; a failure (no server, no bus) is logged, nothing else.
#include <chrono>
#include <memory>

#include "platform/session/session_bus.h"
#include "platform/session/user_notifications.h"

namespace tamsel::platform::session {

class DBusUserNotifications final : public UserNotifications {
 public:
  // `appName` is what the server shows as the sender ("Tamsel"); a null bus makes every post a
  // logged no-op.
  DBusUserNotifications(std::shared_ptr<SessionBus> bus, std::string appName);
  ~DBusUserNotifications() override;
  void post(std::string_view identifier, std::string_view title, std::string_view body, PostFailed failed = {}) override;
  void requestAuthorization(std::function<void(bool granted, const std::string& error)> answer) override;
  void setClickHandler(std::function<void(const std::string& identifier)> clicked) override;
  // Waits until every post so far has had its answer (shown or refused), for at most `bound`: for a
  // program about to quit, and for tests that must know an earlier post is done. False on time-out.
  bool drain(std::chrono::nanoseconds bound);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform::session
