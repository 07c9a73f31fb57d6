#include "protocol/wire/identifiers.h"

#include "protocol/wire/json_coding.h"

namespace tamsel::protocol {

nlohmann::json StreamID::toJSON() const { return rawValue; }
StreamID StreamID::fromJSON(const JSONValue& json) { return {json.as<std::uint64_t>()}; }

nlohmann::json RequestID::toJSON() const { return rawValue; }
RequestID RequestID::fromJSON(const JSONValue& json) { return {json.as<std::uint64_t>()}; }

nlohmann::json JobID::toJSON() const { return {{"rawValue", encode(rawValue)}}; }
JobID JobID::fromJSON(const JSONValue& json) { return {json.get<platform::Uuid>("rawValue")}; }

nlohmann::json Language::toJSON() const { return rawValue; }
Language Language::fromJSON(const JSONValue& json) { return {json.text()}; }

}  // namespace tamsel::protocol
