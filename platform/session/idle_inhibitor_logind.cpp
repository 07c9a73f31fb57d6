#include "platform/session/idle_inhibitor_logind.h"

#include <mutex>
#include <utility>

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/os/logger.h"
#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

namespace {

const Logger& log() {
  static const Logger logger("org.tamsel", "IdleInhibitor");
  return logger;
}

// logind's descriptor, shared by the handle and the call's answer, whichever comes last closes it.
struct Held {
  std::mutex mutex;
  int fd = -1;
  bool ended = false;

  void arrived(int descriptor) {
    {
      std::lock_guard lock(mutex);
      if (!ended) {
        fd = descriptor;
        return;
      }
    }
    close(descriptor);
  }
  void end() {
    int descriptor = -1;
    {
      std::lock_guard lock(mutex);
      ended = true;
      descriptor = std::exchange(fd, -1);
    }
    if (descriptor >= 0) close(descriptor);
  }
};

class LogindInhibition final : public IdleInhibition {
 public:
  explicit LogindInhibition(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  ~LogindInhibition() override { held_->end(); }

 private:
  std::shared_ptr<Held> held_;
};

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Held>> held(static_cast<std::shared_ptr<Held>*>(data));
  GErrorHolder error;
  GUnixFDList* descriptors = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &descriptors, result, &error.error);
  if (reply == nullptr) {
    log().info("no idle inhibitor from logind: " + error.text());
    return;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  GErrorHolder taken;
  // A copy of the answer's descriptor (close-on-exec); the list closes its own.
  const int fd = descriptors != nullptr ? g_unix_fd_list_get(descriptors, index, &taken.error) : -1;
  if (descriptors != nullptr) g_object_unref(descriptors);
  if (fd < 0) {
    log().error("logind's idle inhibitor came without its descriptor: " + taken.text());
    return;
  }
  (*held)->arrived(fd);
}

}  // namespace

LogindIdleInhibitor::LogindIdleInhibitor(std::shared_ptr<SystemBus> bus, std::string who)
    : bus_(std::move(bus)), who_(std::move(who)) {}

std::unique_ptr<IdleInhibition> LogindIdleInhibitor::inhibit(std::string_view reason) {
  auto held = std::make_shared<Held>();
  if (!bus_) {
    log().info("no idle inhibitor: no system bus");
    return std::make_unique<LogindInhibition>(held);
  }
  // Issued on the bus thread, so that the answer is handled there too; the bus stays until then.
  bus_->connection().impl().post([bus = bus_, held, who = who_, why = std::string(reason)] {
    auto& impl = bus->connection().impl();
    auto cancellable = cancelAfter(*impl.clock, impl.timeout);
    g_dbus_connection_call_with_unix_fd_list(
        impl.connection, logindName, logindPath, logindManagerInterface, "Inhibit",
        g_variant_new("(ssss)", "idle", who.c_str(), why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, cancellable.get(), answered, new std::shared_ptr<Held>(held));
  });
  return std::make_unique<LogindInhibition>(held);
}

}  // namespace tamsel::platform::session
