#include "platform/session/file_manager.h"

#include "platform/session/glib_support.h"
#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

std::expected<void, SessionError> showItemsInFileManager(SessionBus& bus, const std::vector<std::filesystem::path>& items) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& item : items) {
    GErrorHolder error;
    gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error.error);
    if (uri == nullptr) {
      g_variant_builder_clear(&uris);
      return std::unexpected(SessionError{"show items: " + item.string() + ": " + error.text()});
    }
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  SessionBus::Impl& impl = bus.impl();
  auto cancellable = cancelAfter(*impl.clock, impl.timeout);
  GErrorHolder error;
  GVariant* reply = g_dbus_connection_call_sync(impl.connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &error.error);
  if (reply == nullptr) return std::unexpected(SessionError{"org.freedesktop.FileManager1.ShowItems: " + error.text()});
  g_variant_unref(reply);
  return {};
}

}  // namespace tamsel::platform::session
