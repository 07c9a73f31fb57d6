#include "platform/session/user_notifications_dbus.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/os/logger.h"
#include "platform/session/gvariant_user_info.h"
#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

// Touched on the bus thread only. Posts go out one at a time, each after the previous answer, so
// that a post knows the server's id of an earlier one with the same identifier.
struct DBusUserNotifications::State : std::enable_shared_from_this<State> {
  struct Request {
    std::string identifier, title, body;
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

  void sendNext();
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
                    g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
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
  }
  {
    std::lock_guard lock(unansweredLock);
    --unanswered;
  }
  allAnswered.notify_all();
  sendNext();
}

DBusUserNotifications::DBusUserNotifications(std::shared_ptr<SessionBus> bus, std::string appName)
    : state_(std::make_shared<State>()) {
  state_->bus = std::move(bus);
  state_->appName = std::move(appName);
}

void DBusUserNotifications::post(std::string_view identifier, std::string_view title, std::string_view body) {
  const std::string id(identifier);
  if (!state_->bus) {
    state_->log.info("no session bus; user notification " + id + " not shown");
    return;
  }
  if (!isDBusText(title) || !isDBusText(body) || !isDBusText(state_->appName)) {
    state_->log.error("user notification " + id + " not shown: a text is not valid UTF-8");
    return;
  }
  {
    std::lock_guard lock(state_->unansweredLock);
    ++state_->unanswered;
  }
  // Sent from the bus thread, so that the answer is handled there (the caller's thread may run no
  // GLib loop at all).
  state_->bus->impl().post([state = state_, request = State::Request{id, std::string(title), std::string(body)}] {
    state->waiting.push_back(request);
    state->sendNext();
  });
}

bool DBusUserNotifications::drain(std::chrono::nanoseconds bound) {
  std::unique_lock lock(state_->unansweredLock);
  return state_->allAnswered.wait_for(lock, bound, [this] { return state_->unanswered == 0; });
}

}  // namespace tamsel::platform::session
