#pragma once
// A node's connection to its relay server (WebSocket over TCP, Beast; over TLS by OpenSSL for a
// "wss://" URL, whose certificate must chain to a trusted authority and name the URL's host): it proves the node's id by
// signing the relay's nonce, is online once the relay welcomed it, then carries datagrams to and from
// other nodes by endpoint id. A lost or refused connection is tried again every second until stop().
//
// Runs on the link runtime's workers, on a strand of its own. Handlers are called on that strand;
// send() and the state readers may be called from any thread (under the client's own lock, which is
// never held while a handler runs).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "link/transport/endpoint_id.h"

namespace boost::asio {
class io_context;
}

namespace tamsel::link::quic {

struct RelayFrame;

class RelayClient {
 public:
  struct Handlers {
    std::function<void(const EndpointID& from, std::span<const std::uint8_t> payload)> onDatagram;
    std::function<void(const EndpointID& from, const std::string& addresses)> onOffer;
  };

  // Starts connecting to `url` (a "ws://host:port/path" or "wss://…" URL) in the background.
  static std::shared_ptr<RelayClient> start(boost::asio::io_context& io, std::string url,
                                            std::span<const std::uint8_t, 32> secret, Handlers handlers);
  ~RelayClient();

  const std::string& url() const;
  bool online() const;
  // Waits until online, at most until `deadline`; whether it is.
  bool waitOnline(std::chrono::steady_clock::time_point deadline) const;
  // The address the relay sees this node's connection come from, once welcomed.
  std::optional<std::string> observedAddress() const;

  // Hands a datagram (or an offer of direct addresses) for `to` to the relay; dropped while offline
  // or when too many are waiting to be written.
  void send(const EndpointID& to, std::span<const std::uint8_t> payload);
  void offer(const EndpointID& to, const std::string& addresses);
  // Closes the connection and stops trying; no handler runs afterwards.
  void stop();

  struct Impl;

 private:
  explicit RelayClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void post(const RelayFrame& frame);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamsel::link::quic
