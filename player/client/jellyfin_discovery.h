#pragma once
// JellyfinDiscovery: the media servers on the local network, found with the server's own UDP
// exchange: up to three broadcasts of "Who is JellyfinServer?" to port 7359, 0.3 s apart, and the
// JSON answers collected until the time is up. The host offers the list as base addresses to sign
// in to; nothing is sent to a server found this way.
//
// An answer is outside input: one that is not a JSON object with a text "Address" and "Id" (also one
// cut off at 4,096 bytes) is logged and skipped. The blocking socket work runs on a thread of its
// own, never on the awaiting task's executor.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/net/socket_address.h"

namespace tamsel::platform {
class Clock;
}

namespace tamsel::player {

struct DiscoveredServer {
  std::string address;  // the server's base address as it announces it
  std::string id;       // the record's identity
  std::optional<std::string> name{};

  bool operator==(const DiscoveredServer&) const = default;

  // The address when it reads as a URL (scheme and host), else none.
  std::optional<std::string> url() const;
  // One answer's bytes: keys exactly "Address", "Id" and "Name" (missing or null: no name); other
  // keys are ignored. The error names what is wrong.
  static std::expected<DiscoveredServer, std::string> fromAnswer(std::span<const std::uint8_t> bytes);
};

struct JellyfinDiscoveryOptions {
  // Where the questions go; tests aim them at a responder on loopback.
  platform::net::SocketAddress destination = *platform::net::SocketAddress::make("255.255.255.255", 7359);
  platform::Clock* clock = nullptr;  // the monotonic clock when none
  // Told after each datagram was read, understood or not, on the discovery's thread.
  std::function<void()> datagramRead{};
};

struct JellyfinDiscovery {
  static constexpr std::string_view question = "Who is JellyfinServer?";
  static constexpr std::size_t answerLimit = 4096;  // bytes read of one answer

  using Options = JellyfinDiscoveryOptions;

  // The servers that answered within `timeout` seconds, one per id (its latest answer), sorted by
  // name, or address when unnamed, in code-point order. Never fails: problems are logged and at
  // worst the list is empty. A timeout of 0 or less sends nothing.
  static platform::async::Async<std::vector<DiscoveredServer>> discover(double timeout, Options options = {});
  // The same, blocking the calling thread (the body of discover()).
  static std::vector<DiscoveredServer> run(double timeout, const Options& options);
};

}  // namespace tamsel::player
