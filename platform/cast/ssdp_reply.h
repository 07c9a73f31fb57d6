#pragma once
// SSDP, the search half of UPnP discovery: the M-SEARCH request sent to the multicast group and the
// reader of the unicast answers renderers send back. An answer is taken only when it is a 200 for a
// MediaRenderer search target and its LOCATION names the very address the datagram came from, so a
// third party on the network cannot point us at another host.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/cast/upnp_url.h"

namespace tamsel::platform::cast {

inline constexpr std::string_view mediaRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";
inline constexpr std::string_view ssdpGroup = "239.255.255.250";
inline constexpr std::uint16_t ssdpPort = 1900;
// Answers are datagrams; anything longer is not one a renderer sends.
inline constexpr std::size_t maxSsdpReplyBytes = 8192;

struct SsdpReply {
  UpnpURL location;  // the device description
  std::string usn;   // the unique service name ("uuid:…::urn:…"), empty when absent
  std::string server;  // the SERVER header, empty when absent
};

// The M-SEARCH for `searchTarget`, answers spread over `maxWaitSeconds` (1 to 5).
std::string mSearchRequest(std::string_view searchTarget, int maxWaitSeconds);

// The answer in `datagram`, sent from `senderHost` (dotted IPv4); an error naming what was wrong.
std::expected<SsdpReply, std::string> parseSsdpReply(std::string_view datagram, std::string_view senderHost);

}  // namespace tamsel::platform::cast
