// User notifications against a notification server of our own on a private bus.
#include "platform/session/user_notifications_dbus.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/session/session_bus_glib.h"
#include "platform/session/tests/private_bus.h"

namespace tamsel::platform::session {
namespace {

using testing::PrivateBus;

// org.freedesktop.Notifications on its own connection: keeps each Notify and answers with ids
// from 41 on.
class NotificationServer {
 public:
  struct Call {
    std::string app;
    guint32 replaces;
    std::string summary, body;
    gint32 timeout;
  };

  explicit NotificationServer(PrivateBus& bus) : bus_(bus.connect()) {
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<NotificationServer*>(data);
          const gchar *app, *icon, *summary, *body;
          guint32 replaces;
          gint32 timeout;
          g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr,
                        nullptr, &timeout);
          std::lock_guard guard(self->lock_);
          self->calls_.push_back(Call{app, replaces, summary, body, timeout});
          self->arrived_.notify_all();
          g_dbus_method_invocation_return_value(invocation,
                                                g_variant_new("(u)", 40u + static_cast<guint32>(self->calls_.size())));
        },
        nullptr, nullptr, {}};
    bus_->impl().invoke([this] {
      g_dbus_connection_register_object(bus_->impl().connection, "/org/freedesktop/Notifications",
                                        node_->interfaces[0], &vtable, this, nullptr, nullptr);
    });
    GVariant* reply = g_dbus_connection_call_sync(
        bus_->impl().connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  ~NotificationServer() {
    bus_.reset();
    g_dbus_node_info_unref(node_);
  }

  // Waits, with a generous bound, until `count` calls have come.
  std::vector<Call> calls(std::size_t count) {
    std::unique_lock guard(lock_);
    arrived_.wait_for(guard, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  std::shared_ptr<SessionBus> bus_;
  GDBusNodeInfo* node_ = nullptr;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Call> calls_;
};

TEST(DBusUserNotifications, ShowsAndReplacesByIdentifier) {
  PrivateBus bus;
  NotificationServer server(bus);
  DBusUserNotifications notifications(bus.connect(), "Tamsel");
  notifications.post("model-ready", "Tamsel is ready", "Hold the dictation key and speak.");
  notifications.post("other", "Other", "");
  notifications.post("model-ready", "Tamsel is ready", "Again.");
  const auto calls = server.calls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].app, "Tamsel");
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_EQ(calls[0].summary, "Tamsel is ready");
  EXPECT_EQ(calls[0].body, "Hold the dictation key and speak.");
  EXPECT_EQ(calls[0].timeout, -1);
  EXPECT_EQ(calls[1].replaces, 0u);
  EXPECT_EQ(calls[2].replaces, 41u);  // the server's id of the first "model-ready"
  EXPECT_EQ(calls[2].body, "Again.");
}

TEST(DBusUserNotifications, WithoutAServerOrABusPostingIsANoOp) {
  PrivateBus bus;
  DBusUserNotifications notifications(bus.connect(), "Tamsel");
  notifications.post("model-ready", "Tamsel is ready", "nobody shows this");  // answered with an error, logged
  DBusUserNotifications(nullptr, "Tamsel").post("model-ready", "Tamsel is ready", "no bus");
  // The refusal must be in before the server starts, or the first post could reach it.
  ASSERT_TRUE(notifications.drain(std::chrono::seconds(10)));
  // A server that comes later gets the next post, as a new notification.
  NotificationServer server(bus);
  notifications.post("model-ready", "Tamsel is ready", "shown");
  const auto calls = server.calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "shown");
  EXPECT_EQ(calls[0].replaces, 0u);
}

TEST(RecordingUserNotifications, KeepsWhatWasPosted) {
  RecordingUserNotifications notifications;
  notifications.post("model-ready", "Title", "Body");
  EXPECT_EQ(notifications.posted(),
            (std::vector<RecordingUserNotifications::Posted>{{"model-ready", "Title", "Body"}}));
}

}  // namespace
}  // namespace tamsel::platform::session
