#include "platform/session/distributed_notification_center_dbus.h"

#include <deque>
#include <map>

#include <unistd.h>

#include "platform/os/logger.h"
#include "platform/session/gvariant_user_info.h"
#include "platform/session/observer_list.h"
#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

// Everything but `observers` and `log` is touched on the bus thread only.
struct DBusDistributedNotificationCenter::State : std::enable_shared_from_this<State> {
  std::shared_ptr<SessionBus> bus;
  ObserverList observers;
  guint subscription = 0;
  Logger log{"org.tamsel", "DistributedNotifications"};

  // Signals of a sender wait here while its uid is asked for, so that its order is kept.
  struct Sender {
    bool known = false;
    bool sameUser = false;
    std::deque<Notification> waiting;
  };
  std::map<std::string, Sender> senders;  // unique names are never reused on one bus

  void received(const std::string& sender, Notification notification);
  void resolved(const std::string& sender, std::optional<uid_t> uid);
  void askUid(const std::string& sender);
};

void DBusDistributedNotificationCenter::State::received(const std::string& sender, Notification notification) {
  Sender& s = senders[sender];
  if (!s.known) {
    const bool first = s.waiting.empty();
    s.waiting.push_back(std::move(notification));
    if (first) askUid(sender);
    return;
  }
  if (s.sameUser) observers.deliver(notification);
}

void DBusDistributedNotificationCenter::State::askUid(const std::string& sender) {
  bus->impl().callForNumber(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
      g_variant_new("(s)", sender.c_str()),
      [weak = weak_from_this(), sender](std::optional<guint32> uid, const std::string& error) {
        auto state = weak.lock();
        if (!state) return;
        // A sender that has left the bus already cannot be checked: its posts are dropped.
        if (!uid) state->log.error("sender " + sender + ": uid unknown (" + error + "); dropped");
        state->resolved(sender, uid);
      });
}

void DBusDistributedNotificationCenter::State::resolved(const std::string& sender, std::optional<uid_t> uid) {
  Sender& s = senders[sender];
  s.known = true;
  s.sameUser = uid && *uid == geteuid();
  if (uid && !s.sameUser) {
    log.error("notification from " + sender + " of uid " + std::to_string(*uid) + " dropped: not this user");
  }
  std::deque<Notification> waiting = std::move(s.waiting);
  if (!s.sameUser) return;
  for (const auto& notification : waiting) observers.deliver(notification);
}

DBusDistributedNotificationCenter::DBusDistributedNotificationCenter(std::shared_ptr<SessionBus> bus)
    : state_(std::make_shared<State>()) {
  state_->bus = std::move(bus);
  if (!state_->bus) return;
  // Subscribed on the bus thread, so that the handler runs there.
  state_->bus->impl().invoke([state = state_.get()] {
    state->subscription = g_dbus_connection_signal_subscribe(
        state->bus->impl().connection, nullptr, kInterface, kSignal, kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          auto* state = static_cast<State*>(data);
          if (sender == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{ss})"))) return;
          const gchar* name = nullptr;
          GVariant* dictionary = nullptr;
          g_variant_get(parameters, "(&s@a{ss})", &name, &dictionary);
          Notification notification{name, userInfoFrom(dictionary).value_or(UserInfo{})};
          g_variant_unref(dictionary);
          if (!state->observers.observes(notification.name)) return;
          state->received(sender, std::move(notification));
        },
        state, nullptr);
  });
  // The match rule is in place once the bus has answered: a notification posted after this
  // constructor returns reaches the observers added later.
  if (!state_->bus->impl().roundTrip()) state_->log.error("session bus did not confirm the subscription");
}

DBusDistributedNotificationCenter::~DBusDistributedNotificationCenter() {
  if (!state_->bus) return;
  // On the bus thread: once unsubscribed there, the handler (which holds a raw pointer) never runs.
  state_->bus->impl().invoke([state = state_.get()] {
    g_dbus_connection_signal_unsubscribe(state->bus->impl().connection, state->subscription);
  });
}

void DBusDistributedNotificationCenter::post(std::string_view name, const UserInfo& userInfo) {
  if (!state_->bus) {
    state_->log.info("no session bus; notification " + std::string(name) + " not posted");
    return;
  }
  if (!isDBusText(name) || !isDBusText(userInfo)) {
    state_->log.error("notification " + std::string(name) + " not posted: a text is not valid UTF-8");
    return;
  }
  const std::string text(name);
  GErrorHolder error;
  // Queued on the connection; never waits for the bus.
  if (!g_dbus_connection_emit_signal(state_->bus->impl().connection, nullptr, kObjectPath, kInterface, kSignal,
                                     g_variant_new("(s@a{ss})", text.c_str(), userInfoVariant(userInfo)),
                                     &error.error)) {
    state_->log.error("notification " + text + " not posted: " + error.text());
  }
}

std::expected<ObserverToken, SessionError> DBusDistributedNotificationCenter::addObserver(std::string name,
                                                                                        DeliveryQueue queue,
                                                                                        ObserverBlock block) {
  if (!state_->bus) {
    return std::unexpected(SessionError{"cannot observe " + name + ": no session bus"});
  }
  return state_->observers.add(std::move(name), std::move(queue), std::move(block));
}

void DBusDistributedNotificationCenter::removeObserver(ObserverToken token) { state_->observers.remove(token); }

}  // namespace tamsel::platform::session
