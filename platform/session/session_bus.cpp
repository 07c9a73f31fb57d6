#include "platform/session/session_bus.h"

#include <cstdlib>
#include <future>

#include <sys/stat.h>

#include "platform/os/logger.h"
#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

namespace {
// How long a closing connection waits for the bus's last answer (a hung bus only delays the close).
constexpr gint lastAnswerBound = 1000;  // ms
}  // namespace

std::shared_ptr<GCancellable> cancelAfter(Clock& clock, Clock::Duration timeout) {
  std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), g_object_unref);
  clock.wakeAt(clock.now() + timeout, [cancellable] { g_cancellable_cancel(cancellable.get()); });
  return cancellable;
}

SessionBus::Impl::~Impl() {
  if (connection != nullptr) {
    // The bus handles a connection's calls in turn: once it has answered this one, it has sent every
    // answer it owed before. The IBus daemon aborts when it sends a late answer (to a RemoveMatch,
    // say) while it tears down a connection that has just gone.
    if (!g_dbus_connection_is_closed(connection) && g_dbus_connection_get_unique_name(connection) != nullptr) {
      GVariant* id = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, lastAnswerBound, nullptr, nullptr);
      if (id != nullptr) g_variant_unref(id);
    }
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (loop == nullptr) return;
  if (g_main_context_is_owner(context)) {
    // Released from one of its own handlers: the loop ends once that handler returns, and the
    // thread frees what is left by itself.
    g_main_loop_quit(loop);
    thread.detach();
  } else {
    post([loop = loop] { g_main_loop_quit(loop); });
    thread.join();
  }
  // Our own references, dropped last: the posting of the quit still touches the context after the
  // thread may have run it and let its references go.
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

void SessionBus::Impl::post(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void SessionBus::Impl::invoke(const std::function<void()>& work) {
  if (g_main_context_is_owner(context)) {
    work();
    return;
  }
  // The promise is the posted work's too: set_value may still be returning on the bus thread when
  // this caller, woken, returns.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([&work, done] {
    work();
    done->set_value();
  });
  finished.wait();
}

bool SessionBus::Impl::roundTrip() {
  auto cancellable = cancelAfter(*clock, timeout);
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

void SessionBus::Impl::callForNumber(const char* destination, const char* path, const char* interface,
                                     const char* method, GVariant* arguments,
                                     std::function<void(std::optional<guint32>, const std::string& error)> done) {
  using Done = std::function<void(std::optional<guint32>, const std::string&)>;
  g_dbus_connection_call(
      connection, destination, path, interface, method, arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GErrorHolder error;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error.error);
        if (reply == nullptr) {
          (*done)(std::nullopt, error.text());
          return;
        }
        guint32 number = 0;
        g_variant_get(reply, "(u)", &number);
        g_variant_unref(reply);
        (*done)(number, "");
      },
      new Done(std::move(done)));
}

std::expected<std::string, SessionError> SessionBus::sessionAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0') {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info{};
    if (lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + socket;
  }
  return std::unexpected(SessionError{"no session bus (DBUS_SESSION_BUS_ADDRESS unset, no $XDG_RUNTIME_DIR/bus)"});
}

std::expected<std::shared_ptr<SessionBus>, SessionError> SessionBus::connect(std::string_view address, Clock& clock,
                                                                             Clock::Duration timeout) {
  const std::string text(address);
  auto cancellable = cancelAfter(clock, timeout);
  GErrorHolder error;
  // Made under the bus thread's context, which then hears the connection's own signals ("closed"
  // when the bus goes away): the caller's thread may run no GLib loop at all.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      text.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(), &error.error);
  g_main_context_pop_thread_default(context);
  if (connection == nullptr) {
    g_main_context_unref(context);
    return std::unexpected(SessionError{"connect to bus " + text + ": " + error.text()});
  }
  // The process lives on when the bus goes away; only the bus's users notice.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  auto impl = std::make_unique<Impl>();
  impl->connection = connection;
  impl->clock = &clock;
  impl->timeout = timeout;
  impl->context = context;
  impl->loop = g_main_loop_new(impl->context, FALSE);
  // The thread holds references of its own: it outlives this Impl when released from one of its
  // handlers, and this Impl outlives it otherwise.
  impl->thread = std::thread([context = g_main_context_ref(impl->context), loop = g_main_loop_ref(impl->loop)] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    // Work still queued holds nothing of ours; dispatching it lets it free its data.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  });
  return std::shared_ptr<SessionBus>(new SessionBus(std::move(impl)));
}

std::shared_ptr<SessionBus> SessionBus::connectOrLog(const std::expected<std::string, SessionError>& address,
                                                     Clock& clock, Clock::Duration timeout, const std::string& category) {
  const Logger log("org.tamsel", category);
  if (!address) {
    log.info(address.error().description());
    return nullptr;
  }
  auto bus = connect(*address, clock, timeout);
  if (!bus) {
    log.error(bus.error().description());
    return nullptr;
  }
  return *bus;
}

std::shared_ptr<SessionBus> SessionBus::connectToSession(Clock& clock, Clock::Duration timeout) {
  return connectOrLog(sessionAddress(), clock, timeout, "SessionBus");
}

SessionBus::SessionBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionBus::~SessionBus() = default;

std::string SessionBus::uniqueName() const {
  const char* name = g_dbus_connection_get_unique_name(impl_->connection);
  return name != nullptr ? name : "";
}

}  // namespace tamsel::platform::session
