#pragma once
// One connection to this user's D-Bus session bus, with the thread that runs its signal handlers
// and call replies; shared by the distributed notification centre and the user notifications.
// GLib stays out of this header (session_bus_glib.h is for this folder's backends only).
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/clock.h"

namespace tamsel::platform::session {

struct SessionError {
  std::string message;
  std::string errorName;  // the D-Bus error a peer answered with ("org.tamsel.Quitting"), else empty
  std::string description() const { return message; }
};

class SessionBus {
 public:
  struct Impl;

  // The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that is
  // a socket; an error when there is none (GLib's X11 autolaunch is never tried).
  static std::expected<std::string, SessionError> sessionAddress();
  // Connects and says hello to the bus at `address`, giving up once `timeout` has passed on `clock`
  // (a bus that accepts but never answers cannot hang the caller).
  static std::expected<std::shared_ptr<SessionBus>, SessionError> connect(std::string_view address, Clock& clock,
                                                                          Clock::Duration timeout);
  // The user's session bus (sessionAddress, then connect), or null when there is none or it does
  // not answer in time, with the reason logged: what a program builds its D-Bus backends on.
  static std::shared_ptr<SessionBus> connectToSession(Clock& clock, Clock::Duration timeout);
  // The bus at `address` (or the reason there is none), or null with the reason logged under
  // `category`: connectToSession's and the system bus's common path.
  static std::shared_ptr<SessionBus> connectOrLog(const std::expected<std::string, SessionError>& address, Clock& clock,
                                                  Clock::Duration timeout, const std::string& category);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // This connection's unique name on the bus (":1.42").
  std::string uniqueName() const;
  Impl& impl() const { return *impl_; }

 private:
  explicit SessionBus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::platform::session
