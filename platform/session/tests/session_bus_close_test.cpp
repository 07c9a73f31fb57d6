// A connection ends only once its bus has handled all it sent: the IBus daemon aborts when it handles
// a connection's last messages (its RemoveMatch calls) while it tears the gone connection down. The
// bus here is a slow one of our own (a GDBusServer that handles each message 100 ms after it came),
// so the client's end and its last messages would meet; a bus that never answers delays the end
// only by the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "platform/session/session_bus.h"
#include "platform/session/session_bus_glib.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::session {
namespace {

using namespace std::chrono_literals;

class SlowBus {
 public:
  explicit SlowBus(bool answers) : answers_(answers) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    gchar* guid = g_dbus_generate_guid();
    server_ = g_dbus_server_new_sync(("unix:dir=" + folder_.path().string()).c_str(), G_DBUS_SERVER_FLAGS_NONE, guid,
                                     nullptr, nullptr, nullptr);
    g_free(guid);
    g_signal_connect(server_, "new-connection", G_CALLBACK(+[](GDBusServer*, GDBusConnection* connection, gpointer self) {
                       static_cast<SlowBus*>(self)->accept(connection);
                       return TRUE;
                     }),
                     this);
    g_dbus_server_start(server_);
    g_main_context_pop_thread_default(context_);
    loopThread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    handler_ = std::thread([this] { handle(); });
  }
  ~SlowBus() {
    {
      std::lock_guard guard(lock_);
      ending_ = true;
    }
    wake_.notify_all();
    handler_.join();
    g_dbus_server_stop(server_);
    g_main_loop_quit(loop_);
    loopThread_.join();
    if (connection_ != nullptr) g_object_unref(connection_);
    g_object_unref(server_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::string address() const { return g_dbus_server_get_client_address(server_); }
  bool clientGone() const {
    std::lock_guard guard(lock_);
    return connection_ != nullptr && g_dbus_connection_is_closed(connection_);
  }
  // Messages the bus came to only after their connection had ended.
  int handledAfterTheEnd() const { return late_; }
  int handled() const { return handled_; }

 private:
  void accept(GDBusConnection* connection) {
    std::lock_guard guard(lock_);
    connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
    g_dbus_connection_add_filter(
        connection,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
          if (!incoming) return message;
          auto* bus = static_cast<SlowBus*>(self);
          {
            std::lock_guard guard(bus->lock_);
            bus->queue_.push_back({G_DBUS_MESSAGE(g_object_ref(message)), std::chrono::steady_clock::now()});
          }
          bus->wake_.notify_all();
          g_object_unref(message);
          return nullptr;
        },
        this, nullptr);
  }

  void handle() {
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [message, came] = queue_.front();
      queue_.pop_front();
      const bool hello = g_strcmp0(g_dbus_message_get_member(message), "Hello") == 0;
      if (!hello) {
        guard.unlock();
        std::this_thread::sleep_until(came + 100ms);
        guard.lock();
      }
      ++handled_;
      if (g_dbus_connection_is_closed(connection_)) ++late_;
      const bool call = g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL;
      const bool wanted = (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0;
      if (call && wanted && (hello || answers_)) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(message);
        g_dbus_message_set_body(reply, g_variant_new("(s)", hello ? ":1.1" : "slow-bus"));
        g_dbus_connection_send_message(connection_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
      }
      g_object_unref(message);
    }
  }

  const bool answers_;
  platform::testing::TempFolder folder_{"slow-bus"};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusServer* server_ = nullptr;
  std::thread loopThread_, handler_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<GDBusMessage*, std::chrono::steady_clock::time_point>> queue_;
  GDBusConnection* connection_ = nullptr;
  bool ending_ = false;
  std::atomic<int> late_ = 0, handled_ = 0;
};

// What a short-lived client does: a signal it listens to, then dropped, then the connection's end.
void listenAndLeave(const std::string& address) {
  auto bus = SessionBus::connect(address, Clock::monotonic(), 5s);
  ASSERT_TRUE(bus.has_value()) << bus.error().description();
  (*bus)->impl().invoke([&] {
    GDBusConnection* connection = (*bus)->impl().connection;
    const guint subscription = g_dbus_connection_signal_subscribe(connection, nullptr, "org.example.Sources", "Changed",
                                                                  "/org/example", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  +[](GDBusConnection*, const gchar*, const gchar*,
                                                                      const gchar*, const gchar*, GVariant*, gpointer) {},
                                                                  nullptr, nullptr);
    g_dbus_connection_signal_unsubscribe(connection, subscription);
  });
}

TEST(SessionBusEnd, TheBusHasHandledEverythingTheConnectionSentBeforeItEnds) {
  SlowBus bus(true);
  listenAndLeave(bus.address());
  // Hello, AddMatch and RemoveMatch at least.
  ASSERT_TRUE(platform::testing::eventually([&] { return bus.clientGone() && bus.handled() >= 3; }, 5s));
  EXPECT_EQ(bus.handledAfterTheEnd(), 0);
}

TEST(SessionBusEnd, ABusThatNeverAnswersOnlyDelaysTheEnd) {
  SlowBus bus(false);
  listenAndLeave(bus.address());
  EXPECT_TRUE(platform::testing::eventually([&] { return bus.clientGone(); }, 5s));
}

}  // namespace
}  // namespace tamsel::platform::session
