#include "engine/offline/known_text_records.h"

#include "protocol/wire/json_coding.h"

namespace tamsel::engine {

nlohmann::json TokenRange::toJSON() const { return nlohmann::json::array({lower, upper}); }

TokenRange TokenRange::fromJSON(const protocol::JSONValue& json) {
  if (!json.json().is_array() || json.json().size() != 2) json.typeMismatch("a two-element array");
  const TokenRange range{json.element(0).as<int64_t>(), json.element(1).as<int64_t>()};
  if (range.upper < range.lower)
    json.fail(protocol::DecodeError::Kind::dataCorrupted, "token range ends before it starts");
  return range;
}

nlohmann::json PhaseTimings::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : seconds) out[name] = value;
  return out;
}

PhaseTimings PhaseTimings::fromJSON(const protocol::JSONValue& json) {
  PhaseTimings out;
  for (const auto& [name, value] : json.object()) out.seconds[name] = json.get<double>(name);
  return out;
}

std::string KnownTextError::description() const {
  if (kind == Kind::noWords) return "no scorable words in \"" + text + "\"";
  return "unsupported sample rate " + std::to_string(rate);
}

}  // namespace tamsel::engine
