#include "platform/accessibility/accessibility_switch_dbus.h"

#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::accessibility {

namespace {

constexpr const char* busName = "org.a11y.Bus";
constexpr const char* busPath = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";

// One call on org.a11y.Bus's properties; the reply, or the error's text. Never starts the launcher:
// a desktop with accessibility runs it from login (or it came up with the first AT-SPI client).
std::expected<GVariant*, std::string> callProperties(session::SessionBus& bus, const char* method, GVariant* arguments,
                                                     const GVariantType* replyType) {
  auto& impl = bus.impl();
  auto cancellable = session::cancelAfter(*impl.clock, impl.timeout);
  session::GErrorHolder error;
  GVariant* reply = g_dbus_connection_call_sync(impl.connection, busName, busPath, "org.freedesktop.DBus.Properties",
                                                method, arguments, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                                                cancellable.get(), &error.error);
  if (reply == nullptr) return std::unexpected(std::string(busName) + ": " + error.text());
  return reply;
}

}  // namespace

std::expected<AccessibilityStatus, std::string> DBusAccessibilitySwitch::read() {
  auto reply = callProperties(*bus_, "GetAll", g_variant_new("(s)", statusInterface), G_VARIANT_TYPE("(a{sv})"));
  if (!reply) return std::unexpected(reply.error());
  GVariant* properties = g_variant_get_child_value(*reply, 0);
  gboolean enabled = FALSE;
  gboolean screenReader = FALSE;
  const bool found = g_variant_lookup(properties, "IsEnabled", "b", &enabled);
  (void)g_variant_lookup(properties, "ScreenReaderEnabled", "b", &screenReader);
  g_variant_unref(properties);
  g_variant_unref(*reply);
  if (!found) return std::unexpected(std::string("org.a11y.Status has no boolean IsEnabled"));
  return AccessibilityStatus{.enabled = enabled != FALSE, .screenReaderEnabled = screenReader != FALSE};
}

std::expected<void, std::string> DBusAccessibilitySwitch::setEnabled(bool enabled) {
  auto reply = callProperties(*bus_, "Set",
                              g_variant_new("(ssv)", statusInterface, "IsEnabled", g_variant_new_boolean(enabled)),
                              nullptr);
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

}  // namespace tamsel::platform::accessibility
