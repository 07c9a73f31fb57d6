// The log-out request against a stand-in session manager on a private bus: the call arrives with
// mode 0 (ask the user), a refusal comes back as an error with its text, and with no session manager
// the request fails.
#include <atomic>

#include "platform/session/session_bus_glib.h"
#include "platform/session/session_logout.h"
#include "platform/session/tests/private_bus.h"
#include "platform/session/tests/served_object.h"

namespace tamsel::platform::session {
namespace {

// org.gnome.SessionManager's Logout on one connection: records each mode, refusing when told to.
class StandInSessionManager {
 public:
  explicit StandInSessionManager(std::shared_ptr<SessionBus> bus, bool refuse)
      : refuse_(refuse),
        served_(std::move(bus), sessionManagerName, sessionManagerPath,
                "<node><interface name='org.gnome.SessionManager'><method name='Logout'>"
                "<arg type='u' name='mode' direction='in'/></method></interface></node>",
                vtable, this) {}
  std::atomic<int> calls{0};
  std::atomic<int> lastMode{-1};

 private:
  static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInSessionManager*>(data);
    guint32 mode = 99;
    g_variant_get(parameters, "(u)", &mode);
    self->lastMode = static_cast<int>(mode);
    ++self->calls;
    if (self->refuse_)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.gnome.SessionManager.NotInRunning", "Logout is not available");
    else
      g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static constexpr GDBusInterfaceVTable vtable{handle, nullptr, nullptr, {}};
  bool refuse_;
  testing::ServedObject served_;  // last: it goes first, before what its handler uses
};

TEST(SessionLogoutTest, TheSessionManagerIsAskedWithModeZeroAndItsRefusalIsSaid) {
  for (const bool refuse : {false, true}) {
    testing::PrivateBus bus;
    auto manager = bus.connect();
    auto client = bus.connect();
    ASSERT_TRUE(manager && client);
    StandInSessionManager standIn(manager, refuse);
    const auto asked = askSessionManagerToLogOut(*client);
    EXPECT_EQ(standIn.calls.load(), 1);
    EXPECT_EQ(standIn.lastMode.load(), 0);
    EXPECT_EQ(asked.has_value(), !refuse);
    if (refuse) {
      ASSERT_FALSE(asked);
      EXPECT_NE(asked.error().description().find("Logout is not available"), std::string::npos) << asked.error().description();
    }
  }
}

TEST(SessionLogoutTest, WithoutASessionManagerTheRequestFails) {
  testing::PrivateBus bus;
  auto client = bus.connect();
  ASSERT_TRUE(client);
  const auto asked = askSessionManagerToLogOut(*client);
  ASSERT_FALSE(asked);
  EXPECT_NE(asked.error().description().find("Logout: "), std::string::npos);
}

}  // namespace
}  // namespace tamsel::platform::session
