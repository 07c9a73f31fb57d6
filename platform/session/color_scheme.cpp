#include "platform/session/color_scheme.h"

#include <chrono>

#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

// The number inside however many variants wrap it (Read's answer is a variant in a variant).
std::optional<ColorScheme> schemeOf(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<ColorScheme> scheme;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(inner)) {
      case 0: scheme = ColorScheme::noPreference; break;
      case 1: scheme = ColorScheme::preferDark; break;
      case 2: scheme = ColorScheme::preferLight; break;
      default: break;
    }
  }
  g_variant_unref(inner);
  return scheme;
}

std::optional<ColorScheme> readWith(SessionBus::Impl& impl, const char* method) {
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(impl.timeout).count();
  GErrorHolder error;
  GVariant* reply = g_dbus_connection_call_sync(impl.connection, portalName, portalPath, settingsInterface, method,
                                                g_variant_new("(ss)", appearanceNamespace, colorSchemeKey),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                                                timeout > 0 ? static_cast<int>(timeout) : 1000, nullptr, &error.error);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = g_variant_get_child_value(reply, 0);
  const auto scheme = schemeOf(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return scheme;
}

}  // namespace

std::optional<ColorScheme> readColorScheme(const SessionBus& bus) {
  auto& impl = bus.impl();
  if (auto scheme = readWith(impl, "ReadOne")) return scheme;
  return readWith(impl, "Read");
}

struct ColorSchemeFollower::State {
  std::function<void(ColorScheme)> changed;
  guint subscription = 0;

  static void signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, appearanceNamespace) == 0 && g_strcmp0(key, colorSchemeKey) == 0) {
      if (const auto scheme = schemeOf(value); scheme && state->changed) state->changed(*scheme);
    }
    g_variant_unref(value);
  }
};

ColorSchemeFollower::ColorSchemeFollower(std::shared_ptr<SessionBus> bus, std::function<void(ColorScheme)> changed)
    : bus_(std::move(bus)), state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  // Subscribed on the bus thread, whose context then runs the handler.
  bus_->impl().invoke([this] {
    state_->subscription = g_dbus_connection_signal_subscribe(
        bus_->impl().connection, portalName, settingsInterface, "SettingChanged", portalPath, appearanceNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::signal, state_.get(), nullptr);
  });
}

ColorSchemeFollower::~ColorSchemeFollower() {
  // On the bus thread, so no handler runs once it returns.
  bus_->impl().invoke([this] { g_dbus_connection_signal_unsubscribe(bus_->impl().connection, state_->subscription); });
}

}  // namespace tamsel::platform::session
