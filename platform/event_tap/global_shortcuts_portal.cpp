#include "platform/event_tap/global_shortcuts_portal.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::event_tap {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalInterface = "org.freedesktop.portal.GlobalShortcuts";

// A portal request's answer: its response code (0 success, 1 cancelled, 2 other) and results.
struct Answer {
  guint32 response = 2;
  GVariant* results = nullptr;  // owned
  Answer() = default;
  Answer(Answer&& other) noexcept : response(other.response), results(std::exchange(other.results, nullptr)) {}
  Answer& operator=(Answer&& other) noexcept {
    std::swap(response, other.response);
    std::swap(results, other.results);
    return *this;
  }
  ~Answer() {
    if (results != nullptr) g_variant_unref(results);
  }
};

}  // namespace

// One request's wait: the Response signal or the bound's end, whichever comes first. Shared by the
// waiting thread, the signal's subscription and the clock's wake-up, which may outlive the wait.
struct Waiter {
  std::mutex lock;
  std::condition_variable answered;
  std::optional<Answer> answer;
  bool late = false;
};

struct GlobalShortcutsPortal::State {
  std::shared_ptr<session::SessionBus> bus;
  std::function<void(KeyTriggerAction)> triggered;
  std::string sessionHandle;  // bus thread after bind
  guint activated = 0;
  guint deactivated = 0;

  GDBusConnection* connection() const { return bus->impl().connection; }

  // The object path of the request with `token`, as the portal makes it from our unique name.
  std::string requestPath(const std::string& token) const {
    std::string sender = bus->uniqueName().substr(1);
    for (char& c : sender)
      if (c == '.') c = '_';
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  }

  // Calls `method` with the request's token in its options and waits for the request's Response.
  std::expected<std::unique_ptr<Answer>, session::SessionError> request(const char* method, GVariant* arguments,
                                                                        const std::string& token, Clock& clock,
                                                                        Clock::Duration bound) {
    g_variant_ref_sink(arguments);
    const auto path = requestPath(token);
    auto waiter = std::make_shared<Waiter>();
    guint subscription = 0;
    // Subscribed before the call, on the bus thread (whose context runs the handler), so that a
    // quick answer is not missed.
    bus->impl().invoke([&] {
      subscription = g_dbus_connection_signal_subscribe(
          connection(), portalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
            auto& w = **static_cast<std::shared_ptr<Waiter>*>(data);
            std::lock_guard guard(w.lock);
            if (w.answer) return;
            w.answer.emplace();
            g_variant_get(parameters, "(u@a{sv})", &w.answer->response, &w.answer->results);
            w.answered.notify_all();
          },
          new std::shared_ptr<Waiter>(waiter), [](gpointer data) { delete static_cast<std::shared_ptr<Waiter>*>(data); });
    });
    auto unsubscribe = [&] { bus->impl().invoke([&] { g_dbus_connection_signal_unsubscribe(connection(), subscription); }); };
    auto cancellable = session::cancelAfter(clock, bound);
    session::GErrorHolder error;
    GVariant* reply = g_dbus_connection_call_sync(connection(), portalName, portalPath, portalInterface, method, arguments,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
                                                  &error.error);
    g_variant_unref(arguments);
    if (reply == nullptr) {
      unsubscribe();
      return std::unexpected(session::SessionError{std::string("GlobalShortcuts ") + method + ": " + error.text()});
    }
    g_variant_unref(reply);
    clock.wakeAt(clock.now() + bound, [waiter] {
      std::lock_guard guard(waiter->lock);
      waiter->late = true;
      waiter->answered.notify_all();
    });
    std::optional<Answer> got;
    {
      std::unique_lock wait(waiter->lock);
      waiter->answered.wait(wait, [&] { return waiter->answer.has_value() || waiter->late; });
      got = std::move(waiter->answer);
      waiter->answer.reset();
    }
    unsubscribe();
    if (!got) return std::unexpected(session::SessionError{std::string("GlobalShortcuts ") + method + ": no answer"});
    if (got->response != 0) {
      return std::unexpected(session::SessionError{std::string("GlobalShortcuts ") + method + ": refused (response " +
                                                   std::to_string(got->response) + ")"});
    }
    return std::make_unique<Answer>(std::move(*got));
  }

  static void signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
                     gpointer data) {
    auto* state = static_cast<State*>(data);
    const gchar* session = nullptr;
    const gchar* shortcut = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &shortcut, nullptr, nullptr);
    if (state->sessionHandle != session || g_strcmp0(shortcut, shortcutID) != 0 || !state->triggered) return;
    state->triggered(g_strcmp0(name, "Activated") == 0 ? KeyTriggerAction::press : KeyTriggerAction::release);
  }
};

std::expected<std::unique_ptr<GlobalShortcutsPortal>, session::SessionError> GlobalShortcutsPortal::bind(
    std::shared_ptr<session::SessionBus> bus, GlobalShortcutsOptions options, Clock& clock,
    std::function<void(KeyTriggerAction)> triggered) {
  if (!bus) return std::unexpected(session::SessionError{"GlobalShortcuts: no session bus"});
  auto state = std::make_shared<State>();
  state->bus = std::move(bus);
  auto portal = std::unique_ptr<GlobalShortcutsPortal>(new GlobalShortcutsPortal(state));

  GVariantBuilder sessionOptions;
  g_variant_builder_init(&sessionOptions, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&sessionOptions, "{sv}", "handle_token", g_variant_new_string("tamsel_session"));
  g_variant_builder_add(&sessionOptions, "{sv}", "session_handle_token", g_variant_new_string("tamsel"));
  auto created = state->request("CreateSession", g_variant_new("(a{sv})", &sessionOptions), "tamsel_session", clock,
                                options.bound);
  if (!created) return std::unexpected(created.error());
  const gchar* handle = nullptr;
  if (!g_variant_lookup((*created)->results, "session_handle", "&s", &handle) &&
      !g_variant_lookup((*created)->results, "session_handle", "&o", &handle)) {
    return std::unexpected(session::SessionError{"GlobalShortcuts CreateSession: no session handle"});
  }
  const std::string sessionHandle = handle;
  // The signals of this session, subscribed before the shortcut is bound.
  state->bus->impl().invoke([&] {
    state->sessionHandle = sessionHandle;
    state->activated = g_dbus_connection_signal_subscribe(state->connection(), portalName, portalInterface, "Activated",
                                                          portalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::signal,
                                                          state.get(), nullptr);
    state->deactivated = g_dbus_connection_signal_subscribe(state->connection(), portalName, portalInterface,
                                                            "Deactivated", portalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            &State::signal, state.get(), nullptr);
    state->triggered = std::move(triggered);
  });

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(options.description.c_str()));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(options.preferredTrigger.c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", shortcutID, &properties);
  GVariantBuilder bindOptions;
  g_variant_builder_init(&bindOptions, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&bindOptions, "{sv}", "handle_token", g_variant_new_string("tamsel_bind"));
  auto bound = state->request("BindShortcuts",
                              g_variant_new("(oa(sa{sv})sa{sv})", sessionHandle.c_str(), &shortcuts, "", &bindOptions),
                              "tamsel_bind", clock, options.bound);
  if (!bound) return std::unexpected(bound.error());
  return portal;
}

GlobalShortcutsPortal::GlobalShortcutsPortal(std::shared_ptr<State> state) : state_(std::move(state)) {}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
  auto state = state_;
  state->bus->impl().invoke([&] {
    if (state->activated != 0) g_dbus_connection_signal_unsubscribe(state->connection(), state->activated);
    if (state->deactivated != 0) g_dbus_connection_signal_unsubscribe(state->connection(), state->deactivated);
    state->triggered = nullptr;
    if (!state->sessionHandle.empty()) {
      g_dbus_connection_call(state->connection(), portalName, state->sessionHandle.c_str(),
                             "org.freedesktop.portal.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
    }
  });
}

GlobalShortcutsBinding::GlobalShortcutsBinding(std::shared_ptr<session::SessionBus> bus, GlobalShortcutsOptions options,
                                               Clock& clock, std::function<void(KeyTriggerAction)> triggered,
                                               std::function<void(std::string)> failed)
    : binder_([this, bus = std::move(bus), options = std::move(options), &clock, triggered = std::move(triggered),
               failed = std::move(failed)]() mutable {
        auto bound = GlobalShortcutsPortal::bind(std::move(bus), std::move(options), clock, std::move(triggered));
        if (!bound) {
          if (failed) failed(bound.error().description());
          return;
        }
        std::lock_guard guard(lock_);
        portal_ = std::move(*bound);
      }) {}

GlobalShortcutsBinding::~GlobalShortcutsBinding() {
  if (binder_.joinable()) binder_.join();
}

bool GlobalShortcutsBinding::isBound() const {
  std::lock_guard guard(lock_);
  return portal_ != nullptr;
}

}  // namespace tamsel::platform::event_tap
