#pragma once
// The wire form of the simulated desktop's values (platform/sim/README.md lists every field).
// Readers are strict: a missing field or one of the wrong type throws DeskCodingError, which the
// broker and the client turn into an error answer or the end of the connection.
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/sim/ax_value.h"
#include "platform/sim/desk_types.h"
#include "platform/sim/desk_world.h"

namespace tamsel::platform::sim {

struct DeskCodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Field readers: the named member of an object, of exactly that type.
std::int64_t readInt(const nlohmann::json& object, const char* key);
std::int64_t readInt(const nlohmann::json& object, const char* key, std::int64_t fallback);
std::uint64_t readUnsigned(const nlohmann::json& object, const char* key, std::uint64_t fallback);
double readDouble(const nlohmann::json& object, const char* key, double fallback);
bool readBool(const nlohmann::json& object, const char* key, bool fallback);
std::string readString(const nlohmann::json& object, const char* key);
std::string readString(const nlohmann::json& object, const char* key, const std::string& fallback);
std::u16string readText(const nlohmann::json& object, const char* key, const std::u16string& fallback = u"");
const nlohmann::json& readObject(const nlohmann::json& object, const char* key);
nlohmann::json textJSON(const std::u16string& text);  // throws on an unpaired surrogate

nlohmann::json toJSON(const TextRange& range);
TextRange rangeFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const Point& point);
Point pointFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const Size& size);
nlohmann::json toJSON(const Rect& rect);
Rect rectFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const KeyEvent& event);
KeyEvent keyEventFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const AXElementRef& element);
AXElementRef elementFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const AXValue& value);
AXValue axValueFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const DeskEvent& event);
DeskEvent deskEventFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const InputSourceRecord& source);
InputSourceRecord inputSourceFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const DeskApplication& application);
DeskApplication applicationFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const DeskWindow& window);
DeskWindow windowFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const DeskField& field);
DeskField fieldFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const KeyDelivery& delivery);
KeyDelivery deliveryFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const FontAttributes& attributes);
FontAttributes fontAttributesFromJSON(const nlohmann::json& json);

}  // namespace tamsel::platform::sim
