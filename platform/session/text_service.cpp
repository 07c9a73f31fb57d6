#include "platform/session/text_service.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

struct TextService::State {
  std::shared_ptr<SessionBus> bus;
  TextServiceName name;
  std::function<void(std::string)> received;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::optional<std::pair<std::string, std::string>> refusal;  // on the bus thread: the error's name and message
};

namespace {

// A bounded blocking call on the bus; its reply, or the error's text.
std::expected<GVariant*, SessionError> callSync(SessionBus& bus, const char* destination, const char* path,
                                                const char* interface, const char* method, GVariant* arguments,
                                                const GVariantType* reply) {
  auto& impl = bus.impl();
  auto cancellable = cancelAfter(*impl.clock, impl.timeout);
  GErrorHolder error;
  GVariant* answer = g_dbus_connection_call_sync(impl.connection, destination, path, interface, method, arguments, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &error.error);
  if (answer == nullptr) {
    std::string name;
    if (gchar* remote = error.error ? g_dbus_error_get_remote_error(error.error) : nullptr) {
      name = remote;
      g_free(remote);
    }
    return std::unexpected(SessionError{std::string(method) + ": " + error.text(), name});
  }
  return answer;
}

void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<TextService::State*>(data);
  if (state->refusal) {
    g_dbus_method_invocation_return_dbus_error(invocation, state->refusal->first.c_str(), state->refusal->second.c_str());
    return;
  }
  const gchar* text = "";
  if (method == state->name.method) g_variant_get(parameters, "(&s)", &text);
  // Handed on before the answer, so a caller told it was heard knows the text is here (a second start
  // exits on that answer). Success whatever the text: the caller has nothing to do about a bad one.
  if (state->received) state->received(std::string(text));
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable{handleCall, nullptr, nullptr, {}};

}  // namespace

std::expected<std::unique_ptr<TextService>, SessionError> TextService::serve(std::shared_ptr<SessionBus> bus, TextServiceName name,
                                                                             std::function<void(std::string)> received) {
  if (!bus) return std::unexpected(SessionError{"no session bus"});
  auto state = std::make_unique<State>(State{bus, std::move(name), std::move(received)});
  const std::string xml = "<node><interface name='" + state->name.interface + "'><method name='" + state->name.method +
                          "'><arg type='s' name='text' direction='in'/></method></interface></node>";
  GErrorHolder parseError;
  state->node = g_dbus_node_info_new_for_xml(xml.c_str(), &parseError.error);
  if (!state->node) return std::unexpected(SessionError{"text service: " + parseError.text()});
  // Registered on the bus thread, so that calls are handled there.
  std::string failure;
  State* raw = state.get();
  bus->impl().invoke([&] {
    GErrorHolder error;
    raw->registration = g_dbus_connection_register_object(bus->impl().connection, raw->name.path.c_str(),
                                                          raw->node->interfaces[0], &vtable, raw, nullptr, &error.error);
    if (raw->registration == 0) failure = "register " + raw->name.path + ": " + error.text();
  });
  auto service = std::unique_ptr<TextService>(new TextService(std::move(state)));
  if (!failure.empty()) return std::unexpected(SessionError{failure});
  // Do not queue behind another owner: a second instance must not take over the name later.
  constexpr guint32 doNotQueue = 4, primaryOwner = 1, alreadyOwner = 4;
  auto reply = callSync(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                        g_variant_new("(su)", service->state_->name.busName.c_str(), doNotQueue), G_VARIANT_TYPE("(u)"));
  if (!reply) return std::unexpected(reply.error());
  guint32 result = 0;
  g_variant_get(*reply, "(u)", &result);
  g_variant_unref(*reply);
  // Already ours: another service of this program on the same connection holds the name.
  if (result != primaryOwner && result != alreadyOwner)
    return std::unexpected(SessionError{"the name " + service->state_->name.busName + " is owned by another program"});
  return service;
}

TextService::TextService(std::unique_ptr<State> state) : state_(std::move(state)) {}

TextService::~TextService() {
  auto& impl = state_->bus->impl();
  impl.invoke([this, &impl] {
    if (state_->registration != 0) g_dbus_connection_unregister_object(impl.connection, state_->registration);
  });
  if (state_->node) g_dbus_node_info_unref(state_->node);
}

void TextService::refuse(std::string errorName, std::string message) {
  state_->bus->impl().invoke([&] { state_->refusal.emplace(std::move(errorName), std::move(message)); });
}

std::expected<void, SessionError> TextService::call(SessionBus& bus, const TextServiceName& name, std::string_view text) {
  const std::string copy(text);
  if (!g_utf8_validate(copy.data(), static_cast<gssize>(copy.size()), nullptr))
    return std::unexpected(SessionError{"the text is not UTF-8"});
  auto reply = callSync(bus, name.busName.c_str(), name.path.c_str(), name.interface.c_str(), name.method.c_str(),
                        g_variant_new("(s)", copy.c_str()), nullptr);
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

bool TextService::waitForRelease(SessionBus& bus, const std::string& busName, Clock& clock, Clock::Duration bound) {
  // Shared with the signal handler and the clock's wake, which may come after this returns.
  struct Wait {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false, timedOut = false;
    void set(bool Wait::*flag) {
      const std::lock_guard hold(lock);
      this->*flag = true;
      changed.notify_all();
    }
  };
  auto wait = std::make_shared<Wait>();
  auto& impl = bus.impl();
  // Subscribed before the owner is asked for (the bus handles our messages in order), so a release
  // between the two is still heard.
  guint subscription = 0;
  auto* heard = new std::shared_ptr<Wait>(wait);
  impl.invoke([&] {
    subscription = g_dbus_connection_signal_subscribe(
        impl.connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        busName.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          const gchar *name = nullptr, *before = nullptr, *after = nullptr;
          g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
          if (after[0] == '\0') (*static_cast<std::shared_ptr<Wait>*>(data))->set(&Wait::released);
        },
        heard, [](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
  });
  auto owned = callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                        g_variant_new("(s)", busName.c_str()), G_VARIANT_TYPE("(b)"));
  if (owned) {
    gboolean has = TRUE;
    g_variant_get(*owned, "(b)", &has);
    g_variant_unref(*owned);
    if (!has) wait->set(&Wait::released);
  }
  clock.wakeAt(clock.now() + bound, [wait] { wait->set(&Wait::timedOut); });
  bool released = false;
  {
    std::unique_lock hold(wait->lock);
    wait->changed.wait(hold, [&] { return wait->released || wait->timedOut; });
    released = wait->released;
  }
  impl.invoke([&] { g_dbus_connection_signal_unsubscribe(impl.connection, subscription); });
  return released;
}

std::string objectPathElement(std::string_view text) {
  if (text.empty()) return "_";  // no escape is a lone "_"
  const std::string copy(text);
  gchar* escaped = g_dbus_escape_object_path(copy.c_str());
  std::string element(escaped);
  g_free(escaped);
  return element;
}

}  // namespace tamsel::platform::session
