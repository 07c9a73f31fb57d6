#pragma once
// The client identity that every request to a media server names: product, device, a stable id of
// this installation and the client's version, and the Authorization header made from it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/wire/decode_error.h"
#include "protocol/wire/fields.h"

namespace tamsel::player {

struct JellyfinIdentity {
  std::string client{};  // the product name the server shows: always "Tamsel"
  std::string device{};  // the device name in the server's list of devices
  std::string deviceId{};  // this installation's id, the same across launches
  std::string version{};  // the client's version text

  // `MediaBrowser Client="…", Device="…", DeviceId="…", Version="…"[, Token="…"]`. Values go in as
  // they are (a quote or comma in a device name is not escaped: the server reads them that way);
  // a given token adds the last field even when empty. A line break in a value makes the HTTP
  // client refuse the request before anything is sent.
  std::string header(std::optional<std::string_view> token) const;

  // The stored form: a JSON object with exactly these field names as keys (no change of case);
  // reading needs all four and ignores others.
  std::string jsonText() const;
  static std::expected<JellyfinIdentity, protocol::DecodeError> fromJSONText(std::string_view text);

  static constexpr auto fields() {
    return std::tuple{protocol::field("client", &JellyfinIdentity::client),
                      protocol::field("device", &JellyfinIdentity::device),
                      protocol::field("deviceId", &JellyfinIdentity::deviceId),
                      protocol::field("version", &JellyfinIdentity::version)};
  }
};

}  // namespace tamsel::player
