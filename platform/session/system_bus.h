#pragma once
// One connection to the machine's D-Bus system bus (logind, power-profiles-daemon), of the same kind
// as the session bus's: a GDBus connection with the thread that runs its replies and signal
// handlers. A program has none when no system bus answers; its users then do without.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/clock.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::session {

class SystemBus {
 public:
  // $DBUS_SYSTEM_BUS_ADDRESS, else the standard socket /run/dbus/system_bus_socket when it is one;
  // an error when there is neither.
  static std::expected<std::string, SessionError> systemAddress();
  // Connects and says hello to the bus at `address`, bounded by `timeout` on `clock` as the session
  // bus's connect is.
  static std::expected<std::shared_ptr<SystemBus>, SessionError> connect(std::string_view address, Clock& clock,
                                                                         Clock::Duration timeout);
  // The machine's system bus, or null (with the reason logged) when there is none or it does not
  // answer in time.
  static std::shared_ptr<SystemBus> connectToSystem(Clock& clock, Clock::Duration timeout);

  // The connection and its thread, for this folder's backends (session_bus_glib.h).
  SessionBus& connection() const { return *connection_; }

 private:
  explicit SystemBus(std::shared_ptr<SessionBus> connection) : connection_(std::move(connection)) {}
  std::shared_ptr<SessionBus> connection_;
};

}  // namespace tamsel::platform::session
