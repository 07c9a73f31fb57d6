// Choosing the backend when the bus has no secret service, or one that never answers: the file
// serves, and the caller waits only as long as its clock allows.
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/keychain/keychain.h"
#include "platform/keychain/tests/secret_service_fixture.h"
#include "platform/session/session_bus_glib.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::keychain {
namespace {

using platform::testing::TempFolder;

TEST(KeychainChoice, UsesTheFileWhenTheBusHasNoSecretService) {
  testing::processBus();
  TempFolder temp("keychain");
  ManualClock clock;  // never advanced: a missing service answers at once
  auto keychain = makeKeychain(temp.path() / "state", clock, std::chrono::seconds(5), {});
  EXPECT_EQ(keychain->backendName(), "file");
}

TEST(KeychainChoice, GivesUpOnASecretServiceThatNeverAnswersWhenItsClockSaysSo) {
  auto owner = testing::processBus().connect();
  ASSERT_TRUE(owner);
  GDBusConnection* connection = owner->impl().connection;
  // Method calls to this connection are swallowed: never answered, never refused.
  const guint filter = g_dbus_connection_add_filter(
      connection,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  ASSERT_EQ(result, 1u);  // primary owner

  TempFolder temp("keychain");
  ManualClock clock;
  std::atomic<bool> returned = false;
  std::string backend;
  std::thread caller([&] {
    backend = std::string(makeKeychain(temp.path() / "state", clock, std::chrono::seconds(5), {})->backendName());
    returned = true;
  });
  // The caller waits on the clock, not on the service: once its deadline passes it goes on.
  while (clock.pendingWakes() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned);
  clock.advance(std::chrono::seconds(5));
  caller.join();
  EXPECT_EQ(backend, "file");
  g_dbus_connection_remove_filter(connection, filter);
}

}  // namespace
}  // namespace tamsel::platform::keychain
