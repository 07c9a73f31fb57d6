#include "player/client/tv_setup_message.h"

#include <nlohmann/json.hpp>

#include "platform/base/printf_text.h"

namespace tamsel::player {

namespace {

using nlohmann::json;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

void putOptional(json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

std::expected<std::string, std::string> requiredText(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(platform::printfText("No value associated with key \"%s\".", key));
  if (!found->is_string()) return std::unexpected(platform::printfText("Expected a text for key \"%s\".", key));
  return found->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optionalText(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::unexpected(platform::printfText("Expected a text for key \"%s\".", key));
  return found->get<std::string>();
}

std::expected<TVSetupState, std::string> readState(const json& object) {
  if (!object.is_object()) return std::unexpected("Expected an object for the state.");
  TVSetupState state;
  auto device = requiredText(object, "device");
  if (!device) return std::unexpected(device.error());
  state.device = std::move(*device);
  for (auto [key, field] : {std::pair{"signedIn", &state.signedIn}, {"server", &state.server}, {"serverId", &state.serverId},
                            {"serverName", &state.serverName}, {"code", &state.code}}) {
    auto value = optionalText(object, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  auto found = object.find("found");
  if (found == object.end()) return std::unexpected("No value associated with key \"found\".");
  if (!found->is_array()) return std::unexpected("Expected a list for key \"found\".");
  for (const auto& item : *found) {
    if (!item.is_string()) return std::unexpected("Expected a text in \"found\".");
    state.found.push_back(item.get<std::string>());
  }
  return state;
}

}  // namespace

std::string tvSetupJSON(const TVSetupMessage& message) {
  return std::visit(Overloaded{[](const TVSetupState& state) {
                                 json object = {{"device", state.device}, {"found", state.found}};
                                 putOptional(object, "signedIn", state.signedIn);
                                 putOptional(object, "server", state.server);
                                 putOptional(object, "serverId", state.serverId);
                                 putOptional(object, "serverName", state.serverName);
                                 putOptional(object, "code", state.code);
                                 return json{{"state", {{"_0", std::move(object)}}}}.dump();
                               },
                               [](const TVSetupUseServer& use) { return json{{"useServer", {{"url", use.url}}}}.dump(); }},
                    message);
}

std::expected<TVSetupMessage, std::string> tvSetupMessage(std::span<const std::uint8_t> bytes) {
  auto outer = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (outer.is_discarded()) return std::unexpected("The given data was not valid JSON.");
  if (!outer.is_object()) return std::unexpected("Expected an object for the message.");
  const bool hasState = outer.contains("state");
  const bool hasUse = outer.contains("useServer");
  if (hasState == hasUse) return std::unexpected("Invalid number of keys found, expected one.");
  const json& inner = hasState ? outer["state"] : outer["useServer"];
  if (!inner.is_object()) return std::unexpected("Expected an object for the message's case.");
  if (hasState) {
    auto state = inner.find("_0");
    if (state == inner.end()) return std::unexpected("No value associated with key \"_0\".");
    auto read = readState(*state);
    if (!read) return std::unexpected(read.error());
    return TVSetupMessage{std::move(*read)};
  }
  auto url = requiredText(inner, "url");
  if (!url) return std::unexpected(url.error());
  return TVSetupMessage{TVSetupUseServer{std::move(*url)}};
}

}  // namespace tamsel::player
