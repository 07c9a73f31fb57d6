// The system bus and logind's idle inhibitor against a private bus of type "system" with a stand-in
// logind: the inhibitor asks for an "idle" block with the reason, holds logind's descriptor while its
// handle lives and closes it when the handle goes (also when the handle went before the answer);
// without logind, or refused, or without a system bus, an inhibition holds nothing and harms nothing.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include "platform/session/idle_inhibitor_logind.h"
#include "platform/session/session_bus_glib.h"
#include "platform/session/tests/private_bus.h"
#include "platform/testing/eventually.h"

namespace tamsel::platform::session {
namespace {

// org.freedesktop.login1.Manager's Inhibit: records each call's arguments and answers with the write
// end of a pipe whose read end it keeps, so that the test sees when every copy has been closed.
class StandInLogind {
 public:
  StandInLogind(std::shared_ptr<SessionBus> bus, bool refuse) : bus_(std::move(bus)), refuse_(refuse) {
    GErrorHolder error;
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
        "<arg type='s' name='what' direction='in'/><arg type='s' name='who' direction='in'/>"
        "<arg type='s' name='why' direction='in'/><arg type='s' name='mode' direction='in'/>"
        "<arg type='h' name='pipe_fd' direction='out'/></method></interface></node>",
        &error.error);
    bus_->impl().invoke([this] {
      registration_ = g_dbus_connection_register_object(bus_->impl().connection, logindPath, node_->interfaces[0],
                                                        &vtable, this, nullptr, nullptr);
    });
    GVariant* owned = g_dbus_connection_call_sync(bus_->impl().connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", logindName, 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(owned, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~StandInLogind() {
    bus_->impl().invoke([this] { g_dbus_connection_unregister_object(bus_->impl().connection, registration_); });
    g_dbus_node_info_unref(node_);
    for (int fd : readEnds_) close(fd);
  }

  struct Call {
    std::string what, who, why, mode;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Whether every copy of the descriptor handed out by call `index` has been closed.
  bool released(std::size_t index) const {
    std::lock_guard lock(mutex_);
    pollfd end{readEnds_.at(index), POLLIN, 0};
    return poll(&end, 1, 0) == 1 && (end.revents & (POLLIN | POLLHUP)) != 0;
  }

 private:
  static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInLogind*>(data);
    gchar *what, *who, *why, *mode;
    g_variant_get(parameters, "(ssss)", &what, &who, &why, &mode);
    Call call{what, who, why, mode};
    g_free(what), g_free(who), g_free(why), g_free(mode);
    if (self->refuse_) {
      {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(call);
      }
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
      return;
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    GUnixFDList* list = g_unix_fd_list_new();
    const gint index = g_unix_fd_list_append(list, ends[1], nullptr);  // a copy: ours closes below
    close(ends[1]);
    {
      std::lock_guard lock(self->mutex_);
      self->readEnds_.push_back(ends[0]);
      self->calls_.push_back(call);
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
    g_object_unref(list);
  }
  static constexpr GDBusInterfaceVTable vtable{handle, nullptr, nullptr, {}};
  std::shared_ptr<SessionBus> bus_;
  bool refuse_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<int> readEnds_;
};

std::shared_ptr<SystemBus> systemBus(const testing::PrivateBus& bus) {
  auto connected = SystemBus::connect(bus.address(), Clock::monotonic(), std::chrono::seconds(30));
  EXPECT_TRUE(connected) << (connected ? "" : connected.error().description());
  return connected ? *connected : nullptr;
}

// Waits until the bus thread has issued every call posted so far.
void issued(SystemBus& bus) {
  bus.connection().impl().invoke([] {});
}

TEST(LogindIdleInhibitor, AsksForAnIdleBlockAndHoldsTheDescriptorWhileTheHandleLives) {
  testing::PrivateBus bus("system");
  auto logindConnection = bus.connect();
  auto client = systemBus(bus);
  ASSERT_TRUE(logindConnection && client);
  StandInLogind logind(logindConnection, false);
  LogindIdleInhibitor inhibitor(client, "Tamsel");

  auto held = inhibitor.inhibit("Serving AirPlay video");
  ASSERT_TRUE(platform::testing::eventually([&] { return logind.calls().size() == 1; }));
  EXPECT_EQ(logind.calls()[0], (StandInLogind::Call{"idle", "Tamsel", "Serving AirPlay video", "block"}));
  // Take the answer's round through the client before looking: the descriptor is still open.
  ASSERT_TRUE(client->connection().impl().roundTrip());
  EXPECT_FALSE(logind.released(0));
  held.reset();
  EXPECT_TRUE(platform::testing::eventually([&] { return logind.released(0); }));

  // A handle dropped before logind's answer arrives: the descriptor is closed as it comes.
  inhibitor.inhibit("Serving AirPlay video").reset();
  ASSERT_TRUE(platform::testing::eventually([&] { return logind.calls().size() == 2; }));
  EXPECT_TRUE(platform::testing::eventually([&] { return logind.released(1); }));

  // Two at once hold apart.
  auto first = inhibitor.inhibit("a");
  auto second = inhibitor.inhibit("b");
  ASSERT_TRUE(platform::testing::eventually([&] { return logind.calls().size() == 4; }));
  first.reset();
  EXPECT_TRUE(platform::testing::eventually([&] { return logind.released(2); }));
  EXPECT_FALSE(logind.released(3));
  second.reset();
  EXPECT_TRUE(platform::testing::eventually([&] { return logind.released(3); }));
}

TEST(LogindIdleInhibitor, WithoutLogindARefusalOrASystemBusItHoldsNothing) {
  testing::PrivateBus bus("system");
  auto client = systemBus(bus);
  ASSERT_TRUE(client);
  {
    // Nobody owns logind's name: the bus answers with an error, which is only logged.
    LogindIdleInhibitor inhibitor(client, "Tamsel");
    auto held = inhibitor.inhibit("Serving AirPlay video");
    issued(*client);
    ASSERT_TRUE(client->connection().impl().roundTrip());
  }
  {
    auto logindConnection = bus.connect();
    ASSERT_TRUE(logindConnection);
    StandInLogind logind(logindConnection, true);
    LogindIdleInhibitor inhibitor(client, "Tamsel");
    auto held = inhibitor.inhibit("Serving AirPlay video");
    ASSERT_TRUE(platform::testing::eventually([&] { return logind.calls().size() == 1; }));
    ASSERT_TRUE(client->connection().impl().roundTrip());
  }
  LogindIdleInhibitor none(nullptr, "Tamsel");
  EXPECT_NE(none.inhibit("Serving AirPlay video"), nullptr);
}

TEST(SystemBus, TheAddressComesFromTheEnvironmentAndAMissingBusIsNone) {
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string before = saved != nullptr ? saved : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tamsel-system-bus", 1);
  EXPECT_EQ(SystemBus::systemAddress().value_or(""), "unix:path=/nonexistent/tamsel-system-bus");
  EXPECT_EQ(SystemBus::connectToSystem(Clock::monotonic(), std::chrono::seconds(5)), nullptr);
  const auto refused = SystemBus::connect("unix:path=/nonexistent/tamsel-system-bus", Clock::monotonic(), std::chrono::seconds(5));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().description().starts_with("system bus: connect to bus unix:path=/nonexistent/"))
      << refused.error().description();
  if (saved != nullptr)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

  testing::PrivateBus bus("system");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  auto joined = SystemBus::connectToSystem(Clock::monotonic(), std::chrono::seconds(30));
  if (saved != nullptr)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(joined, nullptr);
  EXPECT_TRUE(joined->connection().uniqueName().starts_with(":"));
}

}  // namespace
}  // namespace tamsel::platform::session
