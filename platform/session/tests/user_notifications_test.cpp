// User notifications against a notification server of our own on a private bus.
#include "platform/session/user_notifications_dbus.h"

#include <condition_variable>
#include <future>
#include <optional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/session/session_bus_glib.h"
#include "platform/session/tests/private_bus.h"

namespace tamsel::platform::session {
namespace {

using testing::PrivateBus;

// org.freedesktop.Notifications on its own connection: keeps each Notify and answers with ids
// from 41 on, answers GetServerInformation, and sends ActionInvoked when told.
class NotificationServer {
 public:
  struct Call {
    std::string app;
    guint32 replaces;
    std::string summary, body;
    gint32 timeout;
    std::vector<std::string> actions;
  };

  explicit NotificationServer(PrivateBus& bus) : bus_(bus.connect()) {
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method><method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal></interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<NotificationServer*>(data);
          if (std::string_view(method) == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "tamsel", "1", "1.2"));
            return;
          }
          const gchar *app, *icon, *summary, *body;
          guint32 replaces;
          gint32 timeout;
          GVariant* actions = nullptr;
          g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                        nullptr, &timeout);
          std::vector<std::string> keys;
          gsize count = 0;
          const gchar** strings = g_variant_get_strv(actions, &count);
          for (gsize i = 0; i < count; ++i) keys.emplace_back(strings[i]);
          g_free(strings);
          g_variant_unref(actions);
          std::lock_guard guard(self->lock_);
          self->calls_.push_back(Call{app, replaces, summary, body, timeout, keys});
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

  // The user clicking notification `id` (the action "default") or one of its buttons.
  void invoke(guint32 id, const char* action) {
    bus_->impl().invoke([&] {
      g_dbus_connection_emit_signal(bus_->impl().connection, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
      g_dbus_connection_flush_sync(bus_->impl().connection, nullptr, nullptr);
    });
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

TEST(DBusUserNotifications, AClickOnItsBodyReachesTheHandlerWithTheIdentifier) {
  PrivateBus bus;
  NotificationServer server(bus);
  DBusUserNotifications notifications(bus.connect(), "Tamsel");
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> clicked;
  notifications.setClickHandler([&](const std::string& identifier) {
    std::lock_guard guard(lock);
    clicked.push_back(identifier);
    arrived.notify_all();
  });
  notifications.post("model-ready", "Tamsel is ready", "Hold the dictation key and speak.");
  const auto calls = server.calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", ""}));
  ASSERT_TRUE(notifications.drain(std::chrono::seconds(10)));  // the server's id is known
  // Another action, and a notification that is not ours, reach nobody.
  server.invoke(41, "other");
  server.invoke(99, "default");
  server.invoke(41, "default");
  std::unique_lock guard(lock);
  ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(30), [&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<std::string>{"model-ready"});
}

TEST(DBusUserNotifications, AuthorisedExactlyWhenAServerAnswers) {
  PrivateBus bus;
  DBusUserNotifications notifications(bus.connect(), "Tamsel");
  auto ask = [](UserNotifications& target) {
    std::promise<std::pair<bool, std::string>> answer;
    auto future = answer.get_future();
    target.requestAuthorization([&answer](bool granted, const std::string& error) { answer.set_value({granted, error}); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  };
  const auto refused = ask(notifications);
  EXPECT_FALSE(refused.first);
  EXPECT_FALSE(refused.second.empty()) << "the bus's error names why";
  DBusUserNotifications noBus(nullptr, "Tamsel");
  EXPECT_EQ(ask(noBus), (std::pair<bool, std::string>{false, "no session bus"}));
  NotificationServer server(bus);
  EXPECT_EQ(ask(notifications), (std::pair<bool, std::string>{true, ""}));
}

TEST(DBusUserNotifications, WithoutAServerOrABusAPostFailsWithItsReason) {
  PrivateBus bus;
  DBusUserNotifications notifications(bus.connect(), "Tamsel");
  std::string refused, unsent;
  notifications.post("model-ready", "Tamsel is ready", "nobody shows this",  // answered with an error
                     [&](const std::string& error) { refused = error; });
  DBusUserNotifications(nullptr, "Tamsel").post("model-ready", "Tamsel is ready", "no bus",
                                                [&](const std::string& error) { unsent = error; });
  EXPECT_EQ(unsent, "no session bus");
  // The refusal must be in before the server starts, or the first post could reach it.
  ASSERT_TRUE(notifications.drain(std::chrono::seconds(10)));
  EXPECT_NE(refused.find("org.freedesktop.Notifications"), std::string::npos) << refused;
  // A server that comes later gets the next post, as a new notification.
  NotificationServer server(bus);
  notifications.post("model-ready", "Tamsel is ready", "shown");
  const auto calls = server.calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "shown");
  EXPECT_EQ(calls[0].replaces, 0u);
}

TEST(RecordingUserNotifications, KeepsWhatWasPostedAnswersAsSetAndClicks) {
  RecordingUserNotifications notifications;
  notifications.post("model-ready", "Title", "Body");
  EXPECT_EQ(notifications.posted(),
            (std::vector<RecordingUserNotifications::Posted>{{"model-ready", "Title", "Body"}}));
  EXPECT_FALSE(notifications.click("model-ready")) << "no handler yet";
  std::vector<std::string> clicked;
  notifications.setClickHandler([&](const std::string& identifier) { clicked.push_back(identifier); });
  EXPECT_TRUE(notifications.click("model-ready"));
  EXPECT_EQ(clicked, std::vector<std::string>{"model-ready"});
  notifications.granted = false;
  notifications.error = "denied";
  std::optional<std::pair<bool, std::string>> answer;
  notifications.requestAuthorization([&](bool granted, const std::string& error) { answer = {granted, error}; });
  EXPECT_EQ(answer, (std::pair<bool, std::string>{false, "denied"}));
  EXPECT_EQ(notifications.authorizationRequests, 1);
}

}  // namespace
}  // namespace tamsel::platform::session
