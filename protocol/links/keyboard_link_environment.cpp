#include "protocol/links/keyboard_link_environment.h"

#include "platform/os/clock.h"

namespace tamsel::protocol {

std::uint64_t keyboardLinkNow() {
  return static_cast<std::uint64_t>(platform::Clock::rawUptime().now().time_since_epoch().count());
}

std::string keyboardLinkShortID(const platform::Uuid& id) { return id.uuidString().substr(0, 8); }

}  // namespace tamsel::protocol
