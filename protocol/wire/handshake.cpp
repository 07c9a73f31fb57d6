#include "protocol/wire/handshake.h"

#include <algorithm>

#include "protocol/wire/json_coding.h"

namespace tamsel::protocol {

nlohmann::json ProtocolVersion::toJSON() const { return rawValue; }
ProtocolVersion ProtocolVersion::fromJSON(const JSONValue& json) { return {json.as<std::uint16_t>()}; }

std::optional<ProtocolVersion> Hello::agreedVersion(ProtocolVersion serverOldest, ProtocolVersion serverCurrent) const {
  const ProtocolVersion candidate = std::min(serverCurrent, maximumVersion);
  const ProtocolVersion floor = std::max(serverOldest, minimumVersion);
  if (candidate < floor) return std::nullopt;
  return candidate;
}

}  // namespace tamsel::protocol
