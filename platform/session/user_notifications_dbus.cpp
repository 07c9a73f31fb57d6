#include "platform/session/user_notifications_dbus.h"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/os/logger.h"
#include "platform/session/gvariant_user_info.h"
#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

// The action every notification carries: a click on its body ("default", no label of its own).
const gchar* const defaultAction[] = {"default", ""};

// Touched on the bus thread only. Posts go out one at a time, each after the previous answer, so
// that a post knows the server's id of an earlier one with the same identifier.
struct DBusUserNotifications::State : std::enable_shared_from_this<State> {
  struct Request {
    std::string identifier, title, body;
    PostFailed failed;
  };
  std::shared_ptr<SessionBus> bus;
  std::string appName;
  Logger log{"org.tamsel", "UserNotifications"};
  std::map<std::string, guint32> serverIds;  // by identifier
  std::deque<Request> waiting;
  bool inFlight = false;
  // Posts handed to the bus thread and not yet answered; the only field read from other threads.
  std::mutex unansweredLock;
  std::condition_variable allAnswered;
  std::size_t unanswered = 0;
  // Set from any thread, called on the bus thread.
  std::mutex clickLock;
  std::function<void(const std::string&)> clicked;
  guint actionSubscription = 0;

  void sendNext();
  void actionInvoked(guint32 serverId, const std::string& action);
  void answered(const Request& request, std::optional<guint32> serverId, const std::string& error);
};

void DBusUserNotifications::State::sendNext() {
  if (inFlight || waiting.empty()) return;
  inFlight = true;
  const Request request = std::move(waiting.front());
  waiting.pop_front();
  const auto known = serverIds.find(request.identifier);
  const guint32 replaces = known != serverIds.end() ? known->second : 0;
  bus->impl().callForNumber(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", appName.c_str(), replaces, "", request.title.c_str(), request.body.c_str(),
                    g_variant_new_strv(defaultAction, 2), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
      [weak = weak_from_this(), request](std::optional<guint32> serverId, const std::string& error) {
        if (auto state = weak.lock()) state->answered(request, serverId, error);
      });
}

void DBusUserNotifications::State::answered(const Request& request, std::optional<guint32> serverId,
                                            const std::string& error) {
  inFlight = false;
  if (serverId) {
    serverIds[request.identifier] = *serverId;
  } else {
    log.info("user notification " + request.identifier + " not shown: " + error);
    if (request.failed) request.failed(error);
  }
  {
    std::lock_guard lock(unansweredLock);
    --unanswered;
  }
  allAnswered.notify_all();
  sendNext();
}

void DBusUserNotifications::State::actionInvoked(guint32 serverId, const std::string& action) {
  if (action != "default") return;
  // Only our own notifications: the server's ids of what this process posted.
  auto posted = std::ranges::find_if(serverIds, [serverId](const auto& entry) { return entry.second == serverId; });
  if (posted == serverIds.end()) return;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(clickLock);
    handler = clicked;
  }
  if (handler) handler(posted->first);
}

DBusUserNotifications::DBusUserNotifications(std::shared_ptr<SessionBus> bus, std::string appName)
    : state_(std::make_shared<State>()) {
  state_->bus = std::move(bus);
  state_->appName = std::move(appName);
  if (!state_->bus) return;
  // Subscribed on the bus thread, so that the signal is handled there.
  state_->bus->impl().invoke([state = state_] {
    using Weak = std::weak_ptr<State>;
    state->actionSubscription = g_dbus_connection_signal_subscribe(
        state->bus->impl().connection, "org.freedesktop.Notifications", "org.freedesktop.Notifications", "ActionInvoked",
        "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
          guint32 id = 0;
          const gchar* action = nullptr;
          g_variant_get(parameters, "(u&s)", &id, &action);
          if (auto held = static_cast<Weak*>(data)->lock()) held->actionInvoked(id, action);
        },
        new Weak(state), [](gpointer data) { delete static_cast<Weak*>(data); });
  });
}

DBusUserNotifications::~DBusUserNotifications() {
  if (!state_->bus) return;
  state_->bus->impl().invoke([state = state_] {
    if (state->actionSubscription != 0) g_dbus_connection_signal_unsubscribe(state->bus->impl().connection, state->actionSubscription);
  });
}

void DBusUserNotifications::setClickHandler(std::function<void(const std::string&)> clicked) {
  std::lock_guard lock(state_->clickLock);
  state_->clicked = std::move(clicked);
}

void DBusUserNotifications::requestAuthorization(std::function<void(bool, const std::string&)> answer) {
  if (!state_->bus) {
    answer(false, "no session bus");
    return;
  }
  using Answer = std::function<void(bool, const std::string&)>;
  state_->bus->impl().post([state = state_, answer = std::move(answer)]() mutable {
    g_dbus_connection_call(
        state->bus->impl().connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Answer> done(static_cast<Answer*>(data));
          GErrorHolder error;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error.error);
          if (reply == nullptr) {
            (*done)(false, error.text());
            return;
          }
          g_variant_unref(reply);
          (*done)(true, "");
        },
        new Answer(std::move(answer)));
  });
}

void DBusUserNotifications::post(std::string_view identifier, std::string_view title, std::string_view body,
                                 PostFailed failed) {
  const std::string id(identifier);
  if (!state_->bus) {
    state_->log.info("no session bus; user notification " + id + " not shown");
    if (failed) failed("no session bus");
    return;
  }
  if (!isDBusText(title) || !isDBusText(body) || !isDBusText(state_->appName)) {
    state_->log.error("user notification " + id + " not shown: a text is not valid UTF-8");
    if (failed) failed("a text is not valid UTF-8");
    return;
  }
  {
    std::lock_guard lock(state_->unansweredLock);
    ++state_->unanswered;
  }
  // Sent from the bus thread, so that the answer is handled there (the caller's thread may run no
  // GLib loop at all).
  state_->bus->impl().post([state = state_, request = State::Request{id, std::string(title), std::string(body), std::move(failed)}] {
    state->waiting.push_back(request);
    state->sendNext();
  });
}

bool DBusUserNotifications::drain(std::chrono::nanoseconds bound) {
  std::unique_lock lock(state_->unansweredLock);
  return state_->allAnswered.wait_for(lock, bound, [this] { return state_->unanswered == 0; });
}

}  // namespace tamsel::platform::session
