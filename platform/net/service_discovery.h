#pragma once
// DNS service discovery: advertising a service (name, type, port and TXT record) and browsing a type
// with the TXT records of what is found. Backends: Avahi (service_discovery_avahi.h) and an in-memory
// network shared by the advertisers and browsers of a test (service_discovery_memory.h).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/net_error.h"

namespace tamsel::platform::net {

// A TXT record in its wire form: entries, each preceded by one byte holding its length.
using TxtRecord = std::vector<std::uint8_t>;

// The entries of a TXT record in their order, or an error for a length byte that runs past the end.
std::expected<std::vector<std::string>, NetError> txtEntries(std::span<const std::uint8_t> record);
// The record of `entries`, in their order; an entry longer than 255 bytes is cut to 255.
TxtRecord txtRecord(const std::vector<std::string>& entries);

struct ServiceRegistration {
  std::string name;  // "Studio Mac"
  std::string type;  // "_tamsellink._udp"
  std::uint16_t port = 0;
  TxtRecord txt;
  bool operator==(const ServiceRegistration&) const = default;
};

// One service a browser sees, in the default domain.
struct ServiceRecord {
  std::string name;
  std::string type;
  std::string domain;  // "local"
  TxtRecord txt;
  bool operator==(const ServiceRecord&) const = default;
};

struct BrowseState {
  enum class Kind { setup, ready, failed, cancelled };
  Kind kind = Kind::setup;
  std::optional<NetError> error;  // with failed

  // "setup", "ready", "failed(<error>)", "cancelled": the text the discovery log writes.
  std::string text() const;
  bool operator==(const BrowseState&) const = default;
};

// A registration; destroying it withdraws the advertisement.
class ServiceAdvertisement {
 public:
  virtual ~ServiceAdvertisement() = default;
  // Replaces the advertised name, port and TXT record in place (the type stays).
  virtual std::expected<void, NetError> replace(const ServiceRegistration& registration) = 0;
};

// A running browse; destroying it stops it (no handler runs afterwards).
class ServiceBrowser {
 public:
  virtual ~ServiceBrowser() = default;
};

struct BrowseHandlers {
  std::function<void(const BrowseState&)> onState;
  // The complete set of services found, after every change.
  std::function<void(const std::vector<ServiceRecord>&)> onResults;
};

class ServiceDiscovery {
 public:
  virtual ~ServiceDiscovery() = default;
  // Errors carry the backend's own number ("avahi register: Daemon not running (-26)").
  virtual std::expected<std::unique_ptr<ServiceAdvertisement>, NetError> advertise(const ServiceRegistration& registration) = 0;
  // Handlers run on the backend's thread (Avahi's poll thread; in memory, the thread that changed
  // the network), never two at once for one browser; the first may run before browse returns.
  virtual std::unique_ptr<ServiceBrowser> browse(const std::string& type, BrowseHandlers handlers) = 0;
};

}  // namespace tamsel::platform::net
