#pragma once
// Test support: one private session bus for the whole test program, which libsecret reaches
// through DBUS_SESSION_BUS_ADDRESS (GLib keeps one session bus per process, so every test of the
// program shares it; the daemon stops when the program ends).
#include <cstdlib>

#include "platform/session/tests/private_bus.h"

namespace tamsel::platform::keychain::testing {

inline session::testing::PrivateBus& processBus() {
  static session::testing::PrivateBus bus;
  static const bool exported = ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1) == 0;
  (void)exported;
  return bus;
}

}  // namespace tamsel::platform::keychain::testing
