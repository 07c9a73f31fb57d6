#include "platform/session/power_profile.h"

#include <chrono>

#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {
namespace {

std::optional<std::string> readProfile(SessionBus::Impl& impl, const char* name, const char* path) {
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(impl.timeout).count();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      impl.connection, name, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", name, "ActiveProfile"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      timeout > 0 ? static_cast<int>(timeout) : 1000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> profile;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) profile = g_variant_get_string(value, nullptr);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return profile;
}

}  // namespace

std::optional<std::string> activePowerProfile(const SystemBus* bus) {
  if (bus == nullptr) return std::nullopt;
  auto& impl = bus->connection().impl();
  if (auto profile = readProfile(impl, "org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"))
    return profile;
  return readProfile(impl, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles");
}

}  // namespace tamsel::platform::session
