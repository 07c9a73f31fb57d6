#include "platform/input_method_kit/imk_server_sim.h"

#include <nlohmann/json.hpp>

#include "platform/input_method_kit/imk_server_memory.h"
#include "platform/sim/desk_json.h"

namespace tamsel::platform::input_method_kit {

using nlohmann::json;

namespace {

// Reads an answer's fields; a malformed answer counts as no answer.
template <class F>
auto decode(const std::expected<json, sim::SimDeskError>& answer, F read) -> std::optional<decltype(read(*answer))> {
  if (!answer) return std::nullopt;
  try {
    return read(*answer);
  } catch (const sim::DeskCodingError&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

TextRange SimTextInput::range(std::string_view op) const {
  auto answer = client_->request(op, {{"field", field_}});
  return decode(answer, [](const json& a) { return sim::rangeFromJSON(sim::readObject(a, "range")); }).value_or(TextRange{});
}

void SimTextInput::setMarkedText(const std::u16string& text, TextRange selectionRange, TextRange replacementRange) {
  try {
    client_->request("client.setMarkedText", {{"field", field_}, {"text", sim::textJSON(text)},
                                              {"selectionRange", sim::toJSON(selectionRange)},
                                              {"replacementRange", sim::toJSON(replacementRange)}});
  } catch (const sim::DeskCodingError&) {
  }
}

bool SimTextInput::insertText(const std::u16string& text, TextRange replacementRange) {
  try {
    // The desk answers an error for a field that has gone, and nothing once it has gone itself.
    return client_->request("client.insertText", {{"field", field_}, {"text", sim::textJSON(text)},
                                                  {"replacementRange", sim::toJSON(replacementRange)}})
        .has_value();
  } catch (const sim::DeskCodingError&) {
    return false;
  }
}

Rect SimTextInput::firstRect(TextRange range, TextRange* actualRange) const {
  auto answer = client_->request("client.firstRect", {{"field", field_}, {"range", sim::toJSON(range)}});
  auto rect = decode(answer, [&](const json& a) {
    if (a.value("rect", json()).is_null()) return Rect{};
    if (actualRange != nullptr) *actualRange = sim::rangeFromJSON(sim::readObject(a, "actualRange"));
    return sim::rectFromJSON(sim::readObject(a, "rect"));
  });
  return rect.value_or(Rect{});
}

std::optional<FontAttributes> SimTextInput::attributes(std::int64_t index, Rect* lineHeightRectangle) const {
  auto answer = client_->request("client.attributes", {{"field", field_}, {"index", index}});
  return decode(answer, [&](const json& a) -> std::optional<FontAttributes> {
           if (a.value("attributes", json()).is_null()) return std::nullopt;
           if (lineHeightRectangle != nullptr) *lineHeightRectangle = sim::rectFromJSON(sim::readObject(a, "lineHeightRectangle"));
           return sim::fontAttributesFromJSON(sim::readObject(a, "attributes"));
         })
      .value_or(std::nullopt);
}

std::int64_t SimTextInput::characterIndex(Point point, bool* inMarkedRange) const {
  auto answer = client_->request("client.characterIndex", {{"field", field_}, {"point", sim::toJSON(point)}});
  auto index = decode(answer, [](const json& a) { return sim::readInt(a, "index"); }).value_or(NSNotFound);
  if (inMarkedRange != nullptr) *inMarkedRange = isInMarkedRange(index, markedRange());
  return index;
}

std::optional<AttributedString> SimTextInput::attributedSubstring(TextRange range, TextRange* actualRange) const {
  auto answer = client_->request("client.substring", {{"field", field_}, {"range", sim::toJSON(range)}});
  return decode(answer, [&](const json& a) -> std::optional<AttributedString> {
           if (a.value("text", json()).is_null()) return std::nullopt;
           if (actualRange != nullptr) *actualRange = sim::rangeFromJSON(sim::readObject(a, "actualRange"));
           return AttributedString{sim::readText(a, "text"), FontAttributes{}};
         })
      .value_or(std::nullopt);
}

std::int64_t SimTextInput::length() const {
  auto answer = client_->request("client.length", {{"field", field_}});
  return decode(answer, [](const json& a) { return sim::readInt(a, "length"); }).value_or(0);
}

std::optional<std::string> SimTextInput::bundleIdentifier() const {
  auto answer = client_->request("client.bundleID", {{"field", field_}});
  return decode(answer, [](const json& a) { return sim::readString(a, "bundleID"); });
}

IMKServerSim::IMKServerSim(std::shared_ptr<sim::SimDeskClient> client, std::string sourceID, std::string name,
                           std::string bundleIdentifier, ControllerFactory factory)
    : IMKServer(std::move(name), std::move(bundleIdentifier), std::move(factory)),
      client_(std::move(client)),
      sourceID_(std::move(sourceID)) {
  auto ids = [](const json& call) { return std::pair{sim::readInt(call, "controller"), sim::readInt(call, "field")}; };
  client_->setCallHandler("imk.activateServer", [this, ids](const json& call) {
    auto [c, f] = ids(call);
    return activated(c, f), json::object();
  });
  client_->setCallHandler("imk.deactivateServer", [this, ids](const json& call) {
    auto [c, f] = ids(call);
    return deactivated(c, f), json::object();
  });
  client_->setCallHandler("imk.commitComposition", [this, ids](const json& call) {
    auto [c, f] = ids(call);
    return committed(c, f), json::object();
  });
  client_->setCallHandler("imk.inputControllerWillClose", [this, ids](const json& call) {
    return willClose(ids(call).first), json::object();
  });
  client_->setCallHandler("imk.handle", [this, ids](const json& call) -> json {
    auto [c, f] = ids(call);
    return {{"handled", handled(c, f, sim::keyEventFromJSON(sim::readObject(call, "event")))}};
  });
  serving_ = client_->request("imk.serve", {{"sourceID", sourceID_}}).has_value();
}

IMKServerSim::~IMKServerSim() {
  paletteWillTerminate();
  for (auto method : {"imk.activateServer", "imk.deactivateServer", "imk.commitComposition", "imk.inputControllerWillClose",
                      "imk.handle"}) {
    client_->setCallHandler(method, nullptr);
  }
}

bool IMKServerSim::paletteWillTerminate() {
  if (!serving_) return false;
  serving_ = false;
  return client_->request("imk.stop", {{"sourceID", sourceID_}}).has_value();
}

}  // namespace tamsel::platform::input_method_kit
