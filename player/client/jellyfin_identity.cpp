#include "player/client/jellyfin_identity.h"

#include "platform/os/json.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::player {

std::string JellyfinIdentity::header(std::optional<std::string_view> token) const {
  auto quoted = [](std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + std::string(value) + "\"";
  };
  std::string value = "MediaBrowser " + quoted("Client", client) + ", " + quoted("Device", device) + ", " +
                      quoted("DeviceId", deviceId) + ", " + quoted("Version", version);
  if (token) value += ", " + quoted("Token", *token);
  return value;
}

std::string JellyfinIdentity::jsonText() const {
  // Four strings always write: only text that is not UTF-8 could fail, and then the stored form is
  // the sorted compact JSON with the bytes replaced.
  auto text = platform::plainJSON(protocol::encode(*this));
  return text ? *text : protocol::encode(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<JellyfinIdentity, protocol::DecodeError> JellyfinIdentity::fromJSONText(std::string_view text) {
  return protocol::decodeText<JellyfinIdentity>(text);
}

}  // namespace tamsel::player
