// ShowItems on a private bus: a file manager on another connection receives the items as file
// URIs (percent-encoded) with an empty startup id; with none on the bus the call fails.
#include <future>

#include "platform/session/file_manager.h"
#include "platform/session/glib_support.h"
#include "platform/session/session_bus_glib.h"
#include "platform/session/tests/private_bus.h"

namespace tamsel::platform::session {
namespace {

constexpr const char* introspection =
    "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
    "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
    "</method></interface></node>";

// A file manager that records its one ShowItems call.
struct FakeFileManager {
  explicit FakeFileManager(SessionBus& bus) : bus_(bus) {
    node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable table{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeFileManager*>(data);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          std::vector<std::string> got;
          for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) got.emplace_back(uri);
          g_variant_iter_free(uris);
          got.emplace_back(std::string("startup=") + startup);
          g_dbus_method_invocation_return_value(invocation, nullptr);
          self->received.set_value(std::move(got));
        },
        nullptr, nullptr, {}};
    bus_.impl().invoke([&] {
      registration = g_dbus_connection_register_object(bus_.impl().connection, "/org/freedesktop/FileManager1",
                                                       node->interfaces[0], &table, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(bus_.impl().connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    });
  }
  ~FakeFileManager() {
    bus_.impl().invoke([&] { g_dbus_connection_unregister_object(bus_.impl().connection, registration); });
    g_dbus_node_info_unref(node);
  }
  SessionBus& bus_;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::promise<std::vector<std::string>> received;
};

TEST(FileManagerTest, ShowItemsReachesTheFileManagerAndFailsWithoutOne) {
  testing::PrivateBus bus;
  auto client = bus.connect();
  ASSERT_TRUE(client);
  const auto missing = showItemsInFileManager(*client, {"/tmp/none"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().description().find("org.freedesktop.FileManager1.ShowItems"), std::string::npos);

  auto server = bus.connect();
  ASSERT_TRUE(server);
  FakeFileManager manager(*server);
  const auto shown = showItemsInFileManager(*client, {"/data/Tamsel Canary/dictations"});
  ASSERT_TRUE(shown) << shown.error().description();
  auto got = manager.received.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(got.get(), (std::vector<std::string>{"file:///data/Tamsel%20Canary/dictations", "startup="}));
}

}  // namespace
}  // namespace tamsel::platform::session
