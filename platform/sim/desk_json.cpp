#include "platform/sim/desk_json.h"

#include <nlohmann/json.hpp>

#include "platform/sim/desk_text.h"

namespace tamsel::platform::sim {

using nlohmann::json;

namespace {

[[noreturn]] void fail(const char* key, const char* expected) {
  throw DeskCodingError(std::string("field \"") + key + "\": expected " + expected);
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) throw DeskCodingError(std::string("expected an object holding \"") + key + "\"");
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::int64_t readInt(const json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr) fail(key, "an integer");
  if (value->is_number_unsigned()) {
    auto raw = value->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(key, "a 64-bit integer");
    return static_cast<std::int64_t>(raw);
  }
  if (!value->is_number_integer()) fail(key, "an integer");
  return value->get<std::int64_t>();
}

std::int64_t readInt(const json& object, const char* key, std::int64_t fallback) {
  return member(object, key) == nullptr ? fallback : readInt(object, key);
}

std::uint64_t readUnsigned(const json& object, const char* key, std::uint64_t fallback) {
  const auto* value = member(object, key);
  if (value == nullptr) return fallback;
  if (!value->is_number_unsigned()) fail(key, "an unsigned integer");
  return value->get<std::uint64_t>();
}

double readDouble(const json& object, const char* key, double fallback) {
  const auto* value = member(object, key);
  if (value == nullptr) return fallback;
  if (!value->is_number()) fail(key, "a number");
  return value->get<double>();
}

bool readBool(const json& object, const char* key, bool fallback) {
  const auto* value = member(object, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) fail(key, "true or false");
  return value->get<bool>();
}

std::string readString(const json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) fail(key, "a string");
  return value->get<std::string>();
}

std::string readString(const json& object, const char* key, const std::string& fallback) {
  return member(object, key) == nullptr ? fallback : readString(object, key);
}

std::u16string readText(const json& object, const char* key, const std::u16string& fallback) {
  if (member(object, key) == nullptr) return fallback;
  auto text = utf16FromUTF8(readString(object, key));
  if (!text) fail(key, "UTF-8 text");
  return *text;
}

const json& readObject(const json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_object()) fail(key, "an object");
  return *value;
}

json textJSON(const std::u16string& text) {
  auto utf8 = utf8FromUTF16(text);
  if (!utf8) throw DeskCodingError(utf8.error().description());
  return *utf8;
}

json toJSON(const TextRange& range) { return {{"location", range.location}, {"length", range.length}}; }
TextRange rangeFromJSON(const json& j) { return {readInt(j, "location"), readInt(j, "length")}; }

json toJSON(const Point& point) { return {{"x", point.x}, {"y", point.y}}; }
Point pointFromJSON(const json& j) { return {readDouble(j, "x", 0), readDouble(j, "y", 0)}; }

json toJSON(const Size& size) { return {{"width", size.width}, {"height", size.height}}; }

json toJSON(const Rect& rect) {
  return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}
Rect rectFromJSON(const json& j) {
  return {readDouble(j, "x", 0), readDouble(j, "y", 0), readDouble(j, "width", 0), readDouble(j, "height", 0)};
}

json toJSON(const KeyEvent& event) {
  return {{"type", name(event.type)},       {"keyCode", event.keyCode},       {"flags", event.flags},
          {"autorepeat", event.autorepeat}, {"userData", event.sourceUserData}, {"stateID", event.sourceStateID},
          {"pid", event.sourcePid},         {"timestamp", event.timestamp},   {"characters", event.characters}};
}

KeyEvent keyEventFromJSON(const json& j) {
  KeyEvent event;
  auto type = parseKeyEventType(readString(j, "type", "keyDown"));
  if (!type) fail("type", "an event type");
  event.type = *type;
  auto keyCode = readInt(j, "keyCode", 0);
  if (keyCode < 0 || keyCode > 0xFFFF) fail("keyCode", "a 16-bit key code");
  event.keyCode = static_cast<std::uint16_t>(keyCode);
  event.flags = readUnsigned(j, "flags", 0);
  event.autorepeat = readBool(j, "autorepeat", false);
  event.sourceUserData = readInt(j, "userData", 0);
  event.sourceStateID = readInt(j, "stateID", EventSourceState::hidSystem);
  event.sourcePid = static_cast<std::int32_t>(readInt(j, "pid", 0));
  event.timestamp = readDouble(j, "timestamp", 0);
  event.characters = readString(j, "characters", "");
  if (!utf16FromUTF8(event.characters)) fail("characters", "UTF-8 text");
  return event;
}

json toJSON(const AXElementRef& element) {
  return {{"kind", name(element.kind)}, {"pid", element.pid}, {"id", element.id}};
}

AXElementRef elementFromJSON(const json& j) {
  auto kind = parseElementKind(readString(j, "kind"));
  if (!kind) fail("kind", "an element kind");
  return {*kind, static_cast<std::int32_t>(readInt(j, "pid", 0)), readInt(j, "id", 0)};
}

json toJSON(const AXValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return {{"type", "none"}};
        else if constexpr (std::is_same_v<T, bool>) return {{"type", "bool"}, {"value", v}};
        else if constexpr (std::is_same_v<T, std::int64_t>) return {{"type", "int"}, {"value", v}};
        else if constexpr (std::is_same_v<T, double>) return {{"type", "double"}, {"value", v}};
        else if constexpr (std::is_same_v<T, std::u16string>) return {{"type", "text"}, {"value", textJSON(v)}};
        else if constexpr (std::is_same_v<T, TextRange>) return {{"type", "range"}, {"value", toJSON(v)}};
        else if constexpr (std::is_same_v<T, Point>) return {{"type", "point"}, {"value", toJSON(v)}};
        else if constexpr (std::is_same_v<T, Size>) return {{"type", "size"}, {"value", toJSON(v)}};
        else if constexpr (std::is_same_v<T, Rect>) return {{"type", "rect"}, {"value", toJSON(v)}};
        else if constexpr (std::is_same_v<T, AXElementRef>) return {{"type", "element"}, {"value", toJSON(v)}};
        else {
          json list = json::array();
          for (const auto& element : v) list.push_back(toJSON(element));
          return {{"type", "elements"}, {"value", list}};
        }
      },
      value);
}

AXValue axValueFromJSON(const json& j) {
  auto type = readString(j, "type");
  if (type == "none") return std::monostate{};
  if (type == "bool") return readBool(j, "value", false);
  if (type == "int") return readInt(j, "value");
  if (type == "double") return readDouble(j, "value", 0);
  if (type == "text") return readText(j, "value");
  if (type == "range") return rangeFromJSON(readObject(j, "value"));
  if (type == "point") return pointFromJSON(readObject(j, "value"));
  if (type == "size") {
    const auto& size = readObject(j, "value");
    return Size{readDouble(size, "width", 0), readDouble(size, "height", 0)};
  }
  if (type == "rect") return rectFromJSON(readObject(j, "value"));
  if (type == "element") return elementFromJSON(readObject(j, "value"));
  if (type == "elements") {
    const auto* list = member(j, "value");
    if (list == nullptr || !list->is_array()) fail("value", "an array");
    std::vector<AXElementRef> elements;
    for (const auto& element : *list) elements.push_back(elementFromJSON(element));
    return elements;
  }
  fail("type", "a value type");
}

json toJSON(const DeskEvent& event) {
  json j = {{"event", event.name},        {"pid", event.pid},         {"bundleID", event.bundleID},
            {"window", event.windowNumber}, {"location", toJSON(event.location)}, {"timestamp", event.timestamp},
            {"sourceID", event.sourceID}, {"tap", event.tap},         {"button", event.button}};
  if (event.name == DeskEvents::fieldChanged) {
    j["field"] = event.field;
    j["value"] = textJSON(event.value);
    j["selection"] = toJSON(event.selection);
    j["marked"] = toJSON(event.marked);
    j["revision"] = event.revision;
  }
  return j;
}

DeskEvent deskEventFromJSON(const json& j) {
  DeskEvent event;
  event.name = readString(j, "event");
  event.pid = static_cast<std::int32_t>(readInt(j, "pid", 0));
  event.bundleID = readString(j, "bundleID", "");
  event.windowNumber = readInt(j, "window", 0);
  if (j.contains("location")) event.location = pointFromJSON(readObject(j, "location"));
  event.timestamp = readDouble(j, "timestamp", 0);
  event.sourceID = readString(j, "sourceID", "");
  event.tap = readInt(j, "tap", 0);
  event.button = static_cast<int>(readInt(j, "button", 0));
  if (event.name == DeskEvents::fieldChanged) {
    event.field = readInt(j, "field");
    event.value = readText(j, "value");
    event.selection = rangeFromJSON(readObject(j, "selection"));
    event.marked = rangeFromJSON(readObject(j, "marked"));
    event.revision = readInt(j, "revision");
  }
  return event;
}

json toJSON(const InputSourceRecord& s) {
  return {{"sourceID", s.sourceID}, {"bundleID", s.bundleID},           {"name", s.name},
          {"executable", s.executable}, {"enabled", s.enabled},       {"selectCapable", s.selectCapable},
          {"enableCapable", s.enableCapable}, {"selected", s.selected}};
}

InputSourceRecord inputSourceFromJSON(const json& j) {
  InputSourceRecord s;
  s.sourceID = readString(j, "sourceID");
  s.bundleID = readString(j, "bundleID");
  s.name = readString(j, "name", s.bundleID);
  s.executable = readString(j, "executable", "");
  s.enabled = readBool(j, "enabled", false);
  s.selectCapable = readBool(j, "selectCapable", true);
  s.enableCapable = readBool(j, "enableCapable", true);
  s.selected = readBool(j, "selected", false);
  return s;
}

json toJSON(const DeskApplication& a) {
  json j = {{"pid", a.pid}, {"bundleID", a.bundleID}, {"name", a.name}, {"launchUptime", a.launchUptime},
            {"connected", a.connected}};
  if (a.focusedField) j["focusedField"] = *a.focusedField;
  return j;
}

DeskApplication applicationFromJSON(const json& j) {
  DeskApplication a;
  a.pid = static_cast<std::int32_t>(readInt(j, "pid"));
  a.bundleID = readString(j, "bundleID");
  a.name = readString(j, "name", "");
  a.launchUptime = readDouble(j, "launchUptime", 0);
  a.connected = readBool(j, "connected", false);
  if (j.contains("focusedField")) a.focusedField = readInt(j, "focusedField");
  return a;
}

json toJSON(const DeskWindow& w) {
  return {{"number", w.number}, {"pid", w.ownerPid}, {"title", w.title}, {"frame", toJSON(w.frame)},
          {"onScreen", w.onScreen}};
}

DeskWindow windowFromJSON(const json& j) {
  return {readInt(j, "number"), static_cast<std::int32_t>(readInt(j, "pid")), readString(j, "title", ""),
          rectFromJSON(readObject(j, "frame")), readBool(j, "onScreen", true)};
}

json toJSON(const DeskField& f) {
  json submissions = json::array();
  for (const auto& s : f.submissions) submissions.push_back({{"userData", s.sourceUserData}, {"text", textJSON(s.text)}});
  return {{"id", f.id},           {"window", f.window},           {"pid", f.ownerPid},
          {"role", f.role},       {"secure", f.secure},           {"settable", f.valueSettable},
          {"value", textJSON(f.value)}, {"placeholder", textJSON(f.placeholder)}, {"selection", toJSON(f.selection)},
          {"marked", toJSON(f.marked)}, {"frame", toJSON(f.frame)},   {"submissions", submissions}};
}

DeskField fieldFromJSON(const json& j) {
  DeskField f;
  f.id = readInt(j, "id");
  f.window = readInt(j, "window", 0);
  f.ownerPid = static_cast<std::int32_t>(readInt(j, "pid", 0));
  f.role = readString(j, "role", "AXTextField");
  f.secure = readBool(j, "secure", false);
  f.valueSettable = readBool(j, "settable", true);
  f.value = readText(j, "value");
  f.placeholder = readText(j, "placeholder");
  f.selection = rangeFromJSON(readObject(j, "selection"));
  f.marked = rangeFromJSON(readObject(j, "marked"));
  f.frame = rectFromJSON(readObject(j, "frame"));
  if (const auto* list = member(j, "submissions"); list != nullptr && list->is_array()) {
    for (const auto& s : *list) f.submissions.push_back({readInt(s, "userData", 0), readText(s, "text")});
  }
  return f;
}

json toJSON(const KeyDelivery& d) {
  json j = {{"tapsSeen", d.tapsSeen}};
  if (d.swallowedByTap) j["swallowedByTap"] = *d.swallowedByTap;
  if (d.consumedByController) j["consumedByController"] = *d.consumedByController;
  if (d.field) j["field"] = *d.field;
  return j;
}

KeyDelivery deliveryFromJSON(const json& j) {
  KeyDelivery d;
  if (j.contains("swallowedByTap")) d.swallowedByTap = readInt(j, "swallowedByTap");
  if (j.contains("consumedByController")) d.consumedByController = readInt(j, "consumedByController");
  if (j.contains("field")) d.field = readInt(j, "field");
  if (const auto* list = member(j, "tapsSeen"); list != nullptr && list->is_array()) {
    for (const auto& tap : *list) {
      if (!tap.is_number_integer()) fail("tapsSeen", "integers");
      d.tapsSeen.push_back(tap.get<std::int64_t>());
    }
  }
  return d;
}

json toJSON(const FontAttributes& a) {
  return {{"fontName", a.fontName}, {"pointSize", a.pointSize}, {"fixedPitch", a.fixedPitch},
          {"maximumAdvancement", a.maximumAdvancement}};
}

FontAttributes fontAttributesFromJSON(const json& j) {
  return {readString(j, "fontName"), readDouble(j, "pointSize", 0), readBool(j, "fixedPitch", false),
          readDouble(j, "maximumAdvancement", 0)};
}

}  // namespace tamsel::platform::sim
