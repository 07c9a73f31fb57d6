#pragma once
// On Linux: the HTTP server on this machine from which a UPnP renderer fetches playlists, segments and captions.
// LocalAirPlayHTTPServer: serves byte resources (playlists, fMP4 and MPEG-TS segments, WebVTT) to
// a cast receiver on the LAN over IPv4: GET and HEAD, one request per connection, single byte
// ranges, and only below a random 64-digit capability path that is part of the URL handed to the
// receiver. The owner's handler turns a name into a resource. The served master may carry
// `api_key` URLs: nothing here logs requests.
//
// Limits: 24 open connections (the 25th is closed on arrival), 4 requests in their handlers or
// being written (a fifth gets 503), a 16384-byte head (431 beyond), 64 MiB per resource (413
// beyond); each connection is closed at its deadline, whatever it is doing. The deadline runs on
// the given clock.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/async.h"
#include "platform/os/clock.h"

namespace tamsel::player {

class LocalAirPlayHTTPServer {
 public:
  struct Resource {
    std::vector<std::uint8_t> data;
    std::string contentType;
  };
  enum class Failure { unavailable, stopped };
  static std::string_view description(Failure) { return "Local cast media is unavailable."; }
  // Called with an accepted name, up to four at once from any thread; an error becomes 500 (its
  // text never reaches the peer).
  using Handler = std::function<platform::async::Async<std::expected<Resource, std::string>>(std::string name)>;

  // Bound to all IPv4 interfaces, with the LAN address in the URL; the timeout is clamped to
  // 0.01 s … 120 s, a non-finite one becomes 15 s.
  static std::expected<std::unique_ptr<LocalAirPlayHTTPServer>, Failure> start(double requestTimeout, Handler handler,
                                                                               platform::Clock& clock);
  // With an explicit address for the URL; `loopback` binds to 127.0.0.1 only. No clamping.
  static std::expected<std::unique_ptr<LocalAirPlayHTTPServer>, Failure> start(const std::string& address, bool loopback,
                                                                               double requestTimeout, Handler handler,
                                                                               platform::Clock& clock);
  // Stops, then waits for handlers still running.
  ~LocalAirPlayHTTPServer();

  const std::string& url() const { return url_; }
  std::uint16_t port() const { return port_; }
  // Any thread, idempotent; a stopped server stays stopped.
  void stop();

  struct Core;

 private:
  LocalAirPlayHTTPServer(std::shared_ptr<Core> core, std::string url, std::uint16_t port);
  std::shared_ptr<Core> core_;
  std::string url_;
  std::uint16_t port_;
};

// One interface address as getifaddrs gives it.
struct InterfaceAddress {
  std::string name;
  bool up = false, running = false, loopback = false, pointToPoint = false;
  std::optional<std::string> ipv4;  // numeric form
  bool ethernetLink = false;        // an AF_PACKET entry of type ARPHRD_ETHER (wired or wireless)
};
// The address of the first Ethernet interface by name ("eth10" before "eth2"), skipping loopback,
// link-local and 0.0.0.0 addresses; none when no interface qualifies.
std::optional<std::string> chooseLanIPv4(std::span<const InterfaceAddress> interfaces);
std::optional<std::string> lanIPv4();

}  // namespace tamsel::player
