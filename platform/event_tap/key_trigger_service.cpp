#include "platform/event_tap/key_trigger_service.h"

#include <unistd.h>

#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::event_tap {

namespace {

// D-Bus method names of the actions.
const char* methodOf(KeyTriggerAction action) {
  switch (action) {
    case KeyTriggerAction::press: return "Press";
    case KeyTriggerAction::release: return "Release";
    case KeyTriggerAction::toggle: return "Toggle";
  }
  return "Press";
}

std::optional<KeyTriggerAction> actionOfMethod(const char* method) {
  for (auto action : {KeyTriggerAction::press, KeyTriggerAction::release, KeyTriggerAction::toggle}) {
    if (g_strcmp0(method, methodOf(action)) == 0) return action;
  }
  return std::nullopt;
}

}  // namespace

KeyTriggerName keyTriggerName(const std::string& bundleID) {
  std::string path = "/" + bundleID;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';  // object paths allow letters, digits and "_"
  }
  std::string interface = bundleID;
  for (char& c : interface)
    if (c == '-') c = '_';  // interface names, too
  return {.busName = bundleID + ".DictationKey", .path = path + "/DictationKey", .interface = interface + ".DictationKey"};
}

struct KeyTriggerService::State : std::enable_shared_from_this<State> {
  std::shared_ptr<session::SessionBus> bus;
  KeyTriggerName name;
  std::function<void(KeyTriggerAction)> triggered;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  // Bus thread: calls wait here while their sender's uid is asked for, so that their order is kept.
  struct Pending {
    GDBusMethodInvocation* invocation;
    KeyTriggerAction action;
  };
  std::vector<Pending> pending;
  bool asking = false;

  ~State() {
    for (auto& call : pending) g_object_unref(call.invocation);
    if (node != nullptr) g_dbus_node_info_unref(node);
  }

  // Bus thread: answers the calls in order, one uid question at a time.
  void next() {
    if (asking || pending.empty()) return;
    asking = true;
    const char* sender = g_dbus_method_invocation_get_sender(pending.front().invocation);
    bus->impl().callForNumber("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixUser", g_variant_new("(s)", sender != nullptr ? sender : ""),
                              [weak = weak_from_this()](std::optional<guint32> uid, const std::string& error) {
                                auto state = weak.lock();
                                if (!state) return;
                                auto call = state->pending.front();
                                state->pending.erase(state->pending.begin());
                                state->asking = false;
                                if (uid && *uid == ::geteuid()) {
                                  g_dbus_method_invocation_return_value(call.invocation, nullptr);
                                  if (state->triggered) state->triggered(call.action);
                                } else {
                                  auto why = uid ? "the caller is uid " + std::to_string(*uid) + ", not this user"
                                                 : "the caller's uid is unknown (" + error + ")";
                                  g_dbus_method_invocation_return_dbus_error(call.invocation,
                                                                             "org.freedesktop.DBus.Error.AccessDenied",
                                                                             why.c_str());
                                }
                                g_object_unref(call.invocation);
                                state->next();
                              });
  }
};

namespace {

void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<KeyTriggerService::State*>(data);
  auto action = actionOfMethod(method);
  if (!action) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  g_object_ref(invocation);
  state->pending.push_back({invocation, *action});
  state->next();
}

const GDBusInterfaceVTable vtable{handleCall, nullptr, nullptr, {}};

std::expected<GVariant*, session::SessionError> callSync(session::SessionBus& bus, const char* destination,
                                                         const char* path, const char* interface, const char* method,
                                                         GVariant* arguments, const GVariantType* reply) {
  auto& impl = bus.impl();
  auto cancellable = session::cancelAfter(*impl.clock, impl.timeout);
  session::GErrorHolder error;
  GVariant* answer = g_dbus_connection_call_sync(impl.connection, destination, path, interface, method, arguments, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &error.error);
  if (answer == nullptr) return std::unexpected(session::SessionError{std::string(method) + ": " + error.text()});
  return answer;
}

}  // namespace

std::expected<std::unique_ptr<KeyTriggerService>, session::SessionError> KeyTriggerService::serve(
    std::shared_ptr<session::SessionBus> bus, KeyTriggerName name, std::function<void(KeyTriggerAction)> triggered) {
  if (!bus) return std::unexpected(session::SessionError{"no session bus"});
  auto state = std::make_shared<State>();
  state->bus = bus;
  state->name = std::move(name);
  state->triggered = std::move(triggered);
  const std::string xml = "<node><interface name='" + state->name.interface +
                          "'><method name='Press'/><method name='Release'/><method name='Toggle'/></interface></node>";
  session::GErrorHolder parseError;
  state->node = g_dbus_node_info_new_for_xml(xml.c_str(), &parseError.error);
  if (state->node == nullptr) return std::unexpected(session::SessionError{"dictation key: " + parseError.text()});
  std::string failure;
  bus->impl().invoke([&] {
    session::GErrorHolder error;
    state->registration = g_dbus_connection_register_object(bus->impl().connection, state->name.path.c_str(),
                                                            state->node->interfaces[0], &vtable, state.get(), nullptr,
                                                            &error.error);
    if (state->registration == 0) failure = "register " + state->name.path + ": " + error.text();
  });
  auto service = std::unique_ptr<KeyTriggerService>(new KeyTriggerService(state));
  if (!failure.empty()) return std::unexpected(session::SessionError{failure});
  constexpr guint32 doNotQueue = 4, primaryOwner = 1;
  auto reply = callSync(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                        g_variant_new("(su)", state->name.busName.c_str(), doNotQueue), G_VARIANT_TYPE("(u)"));
  if (!reply) return std::unexpected(reply.error());
  guint32 result = 0;
  g_variant_get(*reply, "(u)", &result);
  g_variant_unref(*reply);
  if (result != primaryOwner) {
    return std::unexpected(session::SessionError{"the name " + state->name.busName + " is owned by another program"});
  }
  return service;
}

KeyTriggerService::KeyTriggerService(std::shared_ptr<State> state) : state_(std::move(state)) {}

KeyTriggerService::~KeyTriggerService() {
  auto& impl = state_->bus->impl();
  // Unregistered and dropped on the bus thread, where its calls and uid answers run.
  impl.invoke([this, &impl] {
    if (state_->registration != 0) g_dbus_connection_unregister_object(impl.connection, state_->registration);
    state_->triggered = nullptr;
    state_.reset();
  });
}

std::expected<void, session::SessionError> KeyTriggerService::call(session::SessionBus& bus, const KeyTriggerName& name,
                                                                   KeyTriggerAction action) {
  auto reply = callSync(bus, name.busName.c_str(), name.path.c_str(), name.interface.c_str(), methodOf(action), nullptr,
                        nullptr);
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

}  // namespace tamsel::platform::event_tap
