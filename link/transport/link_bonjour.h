#pragma once
// LAN discovery: a Mac advertises "_tamsellink._udp" with a TXT record of its endpoint id and LAN
// socket addresses, and a browser collects such advertisements. The advertisement carries no
// connection data beyond addresses: a peer that finds a Mac still connects through the link and is
// admitted by it.
//
// TXT keys: `id` (64 hexadecimal digits), `v` (the protocol version), `a0`…`a3` (the first four
// addresses). The record's entries are "key=value" sorted by key, each cut at 255 bytes.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "link/transport/endpoint_id.h"
#include "platform/async/serial_queue.h"
#include "platform/net/service_discovery.h"

namespace tamsel::link {

namespace TamselLinkBonjour {

inline constexpr std::string_view serviceType = "_tamsellink._udp";
using Txt = std::map<std::string, std::string>;

struct Advertised {
  EndpointID id;
  std::vector<std::string> addrs;
  bool operator==(const Advertised&) const = default;
};

Txt txt(const EndpointID& id, const std::vector<std::string>& addrs);
// The record's bytes: entries in key order, each "key=value" cut at 255 bytes after its length byte.
platform::net::TxtRecord encode(const Txt& txt);
// A received record as a dictionary: an entry without "=" is a key with an empty value, and the
// first entry of a key wins. None for a record whose lengths run past its end.
std::optional<Txt> decode(const platform::net::TxtRecord& record);
// The id and addresses of a received dictionary; none without a valid `id`.
std::optional<Advertised> parse(const Txt& txt);
// The port to register: the last ":"-separated piece of the first address, 0 without one.
std::uint16_t port(const std::vector<std::string>& addrs);

}  // namespace TamselLinkBonjour

using LinkLog = std::function<void(const std::string&)>;

// The Mac's advertisement. advertise() and stop() return at once; their work, including Avahi's
// calls, runs in order on the serial queue "org.tamsel.link.bonjour".
class TamselLinkAdvertiser {
 public:
  TamselLinkAdvertiser(std::shared_ptr<platform::net::ServiceDiscovery> discovery, LinkLog log);
  ~TamselLinkAdvertiser();  // waits for queued work, then withdraws what is advertised

  // Withdraws the current advertisement and registers this one.
  void advertise(std::string name, EndpointID id, std::vector<std::string> addrs);
  void stop();
  // Returns once the work queued so far has run.
  void flush();

 private:
  struct State;
  std::shared_ptr<State> state_;
  platform::SerialQueue queue_{"org.tamsel.link.bonjour"};
};

// A browser of advertisements; found entries survive stop() and are replaced by each update.
// Handlers run on the discovery backend's thread, one at a time. Its lock guards the browse and the
// found set, and is held neither while logging nor while a browse starts or stops.
class TamselLinkBrowser {
 public:
  struct Found {
    std::string name;
    std::vector<std::string> addrs;
    std::chrono::system_clock::time_point seen;
    bool operator==(const Found&) const = default;
  };

  TamselLinkBrowser(std::shared_ptr<platform::net::ServiceDiscovery> discovery, LinkLog log,
                    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); });
  ~TamselLinkBrowser();

  void start();
  void stop();
  std::optional<Found> lookup(const EndpointID& id) const;
  std::unordered_map<EndpointID, Found> all() const;

 private:
  struct State;
  std::shared_ptr<platform::net::ServiceDiscovery> discovery_;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::link
