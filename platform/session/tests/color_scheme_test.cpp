// The desktop's light or dark preference against a stand-in settings portal on a private bus: the
// value read through ReadOne, and through the older Read with its value wrapped twice; each
// SettingChanged of color-scheme followed, other keys and values out of range ignored; no portal, no
// value.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/session/color_scheme.h"
#include "platform/session/session_bus_glib.h"
#include "platform/session/tests/private_bus.h"
#include "platform/session/tests/served_object.h"

namespace tamsel::platform::session {
namespace {

constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

// org.freedesktop.portal.Settings with one value: ReadOne where `modern`, else only the older Read.
class StandInPortal {
 public:
  StandInPortal(std::shared_ptr<SessionBus> bus, bool modern, guint32 value)
      : bus_(bus), value_(value),
        served_(bus, "org.freedesktop.portal.Desktop", portalPath, modern ? modernXML : olderXML, vtable, this) {}
  // Emits SettingChanged(namespace, key, <value>) as the portal does.
  void announce(const char* space, const char* key, guint32 value) {
    bus_->impl().invoke([&] {
      g_dbus_connection_emit_signal(bus_->impl().connection, nullptr, portalPath, settingsInterface, "SettingChanged",
                                    g_variant_new("(ssv)", space, key, g_variant_new_uint32(value)), nullptr);
    });
    (void)bus_->impl().roundTrip();
  }

 private:
  static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
      return;
    }
    GVariant* value = g_variant_new_uint32(self->value_);
    // Read wraps the value in a second variant; ReadOne does not.
    if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }
  static constexpr const char* olderXML =
      "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
      "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal></interface></node>";
  static constexpr const char* modernXML =
      "<node><interface name='org.freedesktop.portal.Settings'><method name='ReadOne'><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
      "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
      "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal></interface></node>";
  static constexpr GDBusInterfaceVTable vtable{handle, nullptr, nullptr, {}};
  std::shared_ptr<SessionBus> bus_;
  guint32 value_;
  testing::ServedObject served_;  // last: it goes first, before what its handler uses
};

TEST(ColorScheme, TheValueIsReadInEitherFormAndOutOfRangeIsNone) {
  struct Case {
    bool modern;
    guint32 value;
    std::optional<ColorScheme> read;
  } cases[] = {
      {true, 1, ColorScheme::preferDark},   {false, 1, ColorScheme::preferDark},
      {false, 2, ColorScheme::preferLight}, {true, 0, ColorScheme::noPreference},
      {true, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::PrivateBus bus;
    auto portal = bus.connect();
    auto client = bus.connect();
    ASSERT_TRUE(portal && client);
    StandInPortal standIn(portal, c.modern, c.value);
    EXPECT_EQ(readColorScheme(*client), c.read) << c.modern << " " << c.value;
  }
  testing::PrivateBus empty;
  auto alone = empty.connect();
  ASSERT_TRUE(alone);
  EXPECT_EQ(readColorScheme(*alone), std::nullopt) << "no portal";
}

TEST(ColorScheme, EachAnnouncedChangeOfTheColorSchemeIsFollowedUntilTheFollowerGoes) {
  testing::PrivateBus bus;
  auto portal = bus.connect();
  auto client = bus.connect();
  ASSERT_TRUE(portal && client);
  StandInPortal standIn(portal, true, 0);
  std::mutex lock;
  std::condition_variable heard;
  std::vector<ColorScheme> schemes;
  auto follower = std::make_unique<ColorSchemeFollower>(client, [&](ColorScheme scheme) {
    std::lock_guard guard(lock);
    schemes.push_back(scheme);
    heard.notify_all();
  });
  ASSERT_TRUE(client->impl().roundTrip());  // the match rule is in place
  standIn.announce("org.freedesktop.appearance", "accent-color", 1);  // another key
  standIn.announce("org.gnome.desktop.interface", "color-scheme", 1);  // another namespace
  standIn.announce("org.freedesktop.appearance", "color-scheme", 9);   // no value of the key's
  standIn.announce("org.freedesktop.appearance", "color-scheme", 1);
  standIn.announce("org.freedesktop.appearance", "color-scheme", 2);
  {
    std::unique_lock wait(lock);
    ASSERT_TRUE(heard.wait_for(wait, std::chrono::seconds(10), [&] { return schemes.size() >= 2; }));
  }
  ASSERT_TRUE(client->impl().roundTrip());
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(schemes, (std::vector<ColorScheme>{ColorScheme::preferDark, ColorScheme::preferLight}));
  }
  follower.reset();
  standIn.announce("org.freedesktop.appearance", "color-scheme", 1);
  ASSERT_TRUE(client->impl().roundTrip());
  std::lock_guard guard(lock);
  EXPECT_EQ(schemes.size(), 2u) << "nothing heard once it went";
}

}  // namespace
}  // namespace tamsel::platform::session
