#include "platform/session/session_logout.h"

#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

std::expected<void, SessionError> askSessionManagerToLogOut(SessionBus& bus) {
  auto& impl = bus.impl();
  auto cancellable = cancelAfter(*impl.clock, impl.timeout);
  GErrorHolder error;
  constexpr guint32 askTheUser = 0;  // mode 0: the normal log-out, with the session manager's dialog
  GVariant* answer = g_dbus_connection_call_sync(impl.connection, sessionManagerName, sessionManagerPath, sessionManagerName,
                                                 "Logout", g_variant_new("(u)", askTheUser), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 -1, cancellable.get(), &error.error);
  if (answer == nullptr) return std::unexpected(SessionError{"Logout: " + error.text()});
  g_variant_unref(answer);
  return {};
}

}  // namespace tamsel::platform::session
