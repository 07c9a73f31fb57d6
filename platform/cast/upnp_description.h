#pragma once
// A MediaRenderer's device description (the XML at its SSDP LOCATION): its name, its unique device
// name and where its AVTransport (and, when it has one, RenderingControl) service takes control
// requests. Every control address must stay on the host the description came from.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cast/upnp_url.h"

namespace tamsel::platform::cast {

inline constexpr std::size_t maxDescriptionBytes = 64 * 1024;
inline constexpr std::size_t maxFriendlyNameBytes = 128;

struct UpnpService {
  std::string type;  // as the device gives it ("urn:schemas-upnp-org:service:AVTransport:1"): SOAP actions name it
  UpnpURL control;
  bool operator==(const UpnpService&) const = default;
};

struct RendererDescription {
  std::string friendlyName;  // control characters dropped, at most 128 bytes; the UDN when empty
  std::string udn;
  UpnpService avTransport;
  std::optional<UpnpService> renderingControl;
  bool operator==(const RendererDescription&) const = default;
};

// The first MediaRenderer device (the root or an embedded one) that has an AVTransport service.
// `location` is the address the description was fetched from: relative addresses resolve against
// the description's URLBase, else against it.
std::expected<RendererDescription, std::string> parseRendererDescription(std::string_view xml, const UpnpURL& location);

}  // namespace tamsel::platform::cast
