#include "platform/session/system_bus.h"

#include <cstdlib>

#include <sys/stat.h>

namespace tamsel::platform::session {

namespace {
constexpr const char* standardSocket = "/run/dbus/system_bus_socket";
}

std::expected<std::string, SessionError> SystemBus::systemAddress() {
  if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address != nullptr && address[0] != '\0') {
    return std::string(address);
  }
  struct stat info{};
  if (lstat(standardSocket, &info) == 0 && S_ISSOCK(info.st_mode)) return std::string("unix:path=") + standardSocket;
  return std::unexpected(SessionError{std::string("no system bus (DBUS_SYSTEM_BUS_ADDRESS unset, no ") + standardSocket + ")"});
}

std::expected<std::shared_ptr<SystemBus>, SessionError> SystemBus::connect(std::string_view address, Clock& clock,
                                                                           Clock::Duration timeout) {
  auto connection = SessionBus::connect(address, clock, timeout);
  if (!connection) {
    return std::unexpected(SessionError{"system bus: " + connection.error().message});
  }
  return std::shared_ptr<SystemBus>(new SystemBus(std::move(*connection)));
}

std::shared_ptr<SystemBus> SystemBus::connectToSystem(Clock& clock, Clock::Duration timeout) {
  auto connection = SessionBus::connectOrLog(systemAddress(), clock, timeout, "SystemBus");
  return connection ? std::shared_ptr<SystemBus>(new SystemBus(std::move(connection))) : nullptr;
}

}  // namespace tamsel::platform::session
