#include "platform/sim/sim_desk_driver.h"

#include <nlohmann/json.hpp>

#include "platform/sim/desk_json.h"

namespace tamsel::platform::sim {

using nlohmann::json;

namespace {

// Runs one request and reads its answer; a malformed answer is an error too.
template <class F>
auto ask(SimDeskClient& client, std::string_view op, const json& fields, F read)
    -> std::expected<decltype(read(std::declval<const json&>())), SimDeskError> {
  auto answer = client.request(op, fields);
  if (!answer) return std::unexpected(answer.error());
  try {
    return read(*answer);
  } catch (const DeskCodingError& error) {
    return std::unexpected(SimDeskError{std::string(op) + ": malformed answer: " + error.what()});
  }
}

std::expected<void, SimDeskError> done(const std::expected<json, SimDeskError>& answer) {
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace

std::expected<std::int32_t, SimDeskError> SimDeskDriver::launch(const std::string& bundleID, const std::string& name) {
  return ask(*client_, "launch", {{"bundleID", bundleID}, {"name", name}},
             [](const json& a) { return static_cast<std::int32_t>(readInt(a, "pid")); });
}

std::expected<void, SimDeskError> SimDeskDriver::terminate(std::int32_t pid) {
  return done(client_->request("terminate", {{"pid", pid}}));
}

std::expected<void, SimDeskError> SimDeskDriver::activate(std::int32_t pid) {
  return done(client_->request("activate", {{"pid", pid}}));
}

std::expected<std::optional<std::int32_t>, SimDeskError> SimDeskDriver::frontmost() {
  return ask(*client_, "applications", json::object(), [](const json& a) -> std::optional<std::int32_t> {
    if (!a.contains("frontmost")) return std::nullopt;
    return static_cast<std::int32_t>(readInt(a, "frontmost"));
  });
}

std::expected<std::int64_t, SimDeskError> SimDeskDriver::addWindow(std::int32_t pid, const std::string& title, Rect frame) {
  return ask(*client_, "addWindow", {{"pid", pid}, {"title", title}, {"frame", toJSON(frame)}},
             [](const json& a) { return readInt(a, "window"); });
}

std::expected<std::int64_t, SimDeskError> SimDeskDriver::addField(std::int64_t window, const FieldSpec& spec) {
  json fields;
  try {
    fields = {{"window", window},       {"role", spec.role},
              {"secure", spec.secure},  {"settable", spec.valueSettable},
              {"value", textJSON(spec.value)}, {"placeholder", textJSON(spec.placeholder)},
              {"frame", toJSON(spec.frame)}};
    if (spec.selection) fields["selection"] = toJSON(*spec.selection);
  } catch (const DeskCodingError& error) {
    return std::unexpected(SimDeskError{std::string("addField: ") + error.what()});
  }
  return ask(*client_, "addField", fields, [](const json& a) { return readInt(a, "field"); });
}

std::expected<void, SimDeskError> SimDeskDriver::focus(std::int64_t field) {
  return done(client_->request("focus", {{"field", field}}));
}

std::expected<void, SimDeskError> SimDeskDriver::click(Point location, int button) {
  return done(client_->request("click", {{"x", location.x}, {"y", location.y}, {"button", button}}));
}

std::expected<std::vector<KeyDelivery>, SimDeskError> SimDeskDriver::type(const std::string& text) {
  return ask(*client_, "type", {{"text", text}}, [](const json& a) {
    std::vector<KeyDelivery> deliveries;
    for (const auto& delivery : a.at("deliveries")) deliveries.push_back(deliveryFromJSON(delivery));
    return deliveries;
  });
}

std::expected<KeyDelivery, SimDeskError> SimDeskDriver::key(const KeyEvent& event) {
  return ask(*client_, "key", {{"event", toJSON(event)}},
             [](const json& a) { return deliveryFromJSON(readObject(a, "delivery")); });
}

std::expected<KeyDelivery, SimDeskError> SimDeskDriver::press(std::uint16_t keyCode, std::uint64_t flags,
                                                              const std::string& characters, std::int64_t userData) {
  auto down = key({.type = KeyEventType::keyDown, .keyCode = keyCode, .flags = flags, .sourceUserData = userData,
                   .characters = characters});
  if (!down) return down;
  auto up = key({.type = KeyEventType::keyUp, .keyCode = keyCode, .flags = flags, .sourceUserData = userData});
  if (!up) return std::unexpected(up.error());
  return down;
}

std::expected<DeskField, SimDeskError> SimDeskDriver::field(std::int64_t field) {
  return ask(*client_, "field", {{"field", field}}, [](const json& a) { return fieldFromJSON(readObject(a, "field")); });
}

std::expected<std::int32_t, SimDeskError> SimDeskDriver::selectInputSource(const std::string& sourceID) {
  return ask(*client_, "tis.select", {{"sourceID", sourceID}},
             [](const json& a) { return static_cast<std::int32_t>(readInt(a, "status")); });
}

}  // namespace tamsel::platform::sim
