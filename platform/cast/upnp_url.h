#pragma once
// The plain http addresses UPnP devices give (LOCATION, URLBase, control URLs): parsed into host,
// port and path, and a relative reference resolved against its base. Only http with a numeric
// IPv4 host is taken: a renderer on the local network answers from its address, and a name would
// have to be looked up somewhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform::cast {

struct UpnpURL {
  std::string host;  // dotted IPv4
  std::uint16_t port = 80;
  std::string path;  // from the first "/", query included; "/" when the address has none

  std::string text() const;
  bool operator==(const UpnpURL&) const = default;
};

// None for another scheme, a host that is not a dotted IPv4 address, a bad port, user information,
// a control character or more than 1024 bytes.
std::optional<UpnpURL> parseUpnpURL(std::string_view text);

// `reference` as an absolute address against `base`: an absolute http address as it stands, "/x"
// on the base's host, "x" beside the base's last path segment. None when either is not acceptable.
std::optional<UpnpURL> resolveUpnpURL(const UpnpURL& base, std::string_view reference);

}  // namespace tamsel::platform::cast
