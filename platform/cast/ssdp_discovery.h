#pragma once
// Finding MediaRenderers on the local network: an M-SEARCH to the SSDP group (sent twice, datagrams
// get lost), the answers collected for a window on a platform::Clock, then each new LOCATION's
// device description fetched and read. Each renderer carries this machine's address on the
// interface its answer came in on: what it is given to fetch must be reachable from there.
#include <chrono>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/cast/upnp_description.h"
#include "platform/http/http_client.h"
#include "platform/net/socket_address.h"
#include "platform/os/clock.h"

namespace tamsel::platform::cast {

struct FoundRenderer {
  RendererDescription description;
  std::string localAddress;  // dotted IPv4 of this machine, where the renderer's answer arrived
  bool operator==(const FoundRenderer&) const = default;
};

struct SsdpSearch {
  // The group, or a single responder's address (tests answer on loopback).
  net::SocketAddress target = *net::SocketAddress::make("239.255.255.250", 1900);
  Clock::Duration window = std::chrono::seconds(3);
  int maxWaitSeconds = 2;
  // Answers and descriptions read per search at most (a flood on the network costs no more).
  std::size_t maxAnswers = 32;
};

// The renderers that answered, in the order they answered, one per unique device name. A socket
// that cannot be opened gives none (and says so through `failure`, when given).
async::Async<std::vector<FoundRenderer>> searchRenderers(HttpClient& http, Clock& clock, SsdpSearch search,
                                                         std::string* failure = nullptr);

}  // namespace tamsel::platform::cast
