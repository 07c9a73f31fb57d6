#include "platform/session/text_service.h"

#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

struct TextService::State {
  std::shared_ptr<SessionBus> bus;
  TextServiceName name;
  std::function<void(std::string)> received;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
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
  if (answer == nullptr) return std::unexpected(SessionError{std::string(method) + ": " + error.text()});
  return answer;
}

void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<TextService::State*>(data);
  const gchar* text = "";
  if (method == state->name.method) g_variant_get(parameters, "(&s)", &text);
  std::string copy(text);
  // Always success, whatever the text: the caller has nothing to do about a refusal.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (state->received) state->received(std::move(copy));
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

std::string objectPathElement(std::string_view text) {
  if (text.empty()) return "_";  // no escape is a lone "_"
  const std::string copy(text);
  gchar* escaped = g_dbus_escape_object_path(copy.c_str());
  std::string element(escaped);
  g_free(escaped);
  return element;
}

}  // namespace tamsel::platform::session
