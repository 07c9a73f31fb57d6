#pragma once
// The application's objects over the link library's handles: a node, a connection and a stream,
// each owning its handle (closed, then freed, when the object goes; close() before that is
// allowed). Every member is one blocking call of the library; its failures become TamselLinkError.
//
// A stream may be read on one thread while another writes, finishes or closes it: the library
// serialises the two directions. The objects hold no locks of their own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/quic/tamsel_link.h"
#include "link/transport/endpoint_id.h"
#include "link/transport/link_error.h"
#include "protocol/wire/byte_stream.h"
#include "protocol/wire/half_closable.h"

namespace tamsel::link {

// A duration as the library's unsigned 32-bit milliseconds: truncated, negative as 0, too long as
// 4294967295.
std::uint32_t linkMilliseconds(std::chrono::nanoseconds duration);
// A failed call's status and error text (released here) as the error: -2 notPaired, -3 timedOut,
// anything else failed; `fallback` when the library gave no text.
TamselLinkError linkError(std::int32_t status, char* text, std::string_view fallback);
// The library's string copied and released; none for null.
std::optional<std::string> takeLinkString(char* text);

// The public id of a 32-byte secret; none for any other length.
std::optional<EndpointID> endpointIDOfSecret(std::span<const std::uint8_t> secret);
// The endpoint id a connection ticket names; the ticket parser's text otherwise.
std::expected<EndpointID, TamselLinkError> endpointIDOfTicket(std::string_view ticket);

struct TamselLinkBindOptions {
  std::uint32_t rawValue = 0;
  static constexpr std::uint32_t accept = TAMSEL_LINK_BIND_ACCEPT;
  static constexpr std::uint32_t noRelay = TAMSEL_LINK_BIND_NO_RELAY;
  static constexpr std::uint32_t relayOnly = TAMSEL_LINK_BIND_RELAY_ONLY;
  static TamselLinkBindOptions of(std::initializer_list<std::uint32_t> options) {
    TamselLinkBindOptions set;
    for (std::uint32_t option : options) set.rawValue |= option;
    return set;
  }
  bool contains(std::uint32_t option) const { return (rawValue & option) == option; }
  bool operator==(const TamselLinkBindOptions&) const = default;
};

class TamselLinkStream;
class TamselLinkConnection;

class TamselLinkNode {
 public:
  static constexpr std::uint16_t macPort = 39673;

  static std::expected<std::unique_ptr<TamselLinkNode>, TamselLinkError> bind(std::span<const std::uint8_t> secret,
                                                                              TamselLinkBindOptions options,
                                                                              std::uint16_t port,
                                                                              const std::optional<std::string>& relay);
  ~TamselLinkNode();
  TamselLinkNode(const TamselLinkNode&) = delete;
  TamselLinkNode& operator=(const TamselLinkNode&) = delete;

  tamsel_link_node* handle() const { return handle_; }
  const EndpointID& id() const { return id_; }
  std::optional<std::string> homeRelay() const;
  // The node's ticket; empty when the library gives none.
  std::string ticket(std::chrono::nanoseconds wait);
  void setAllowlist(const std::vector<EndpointID>& ids);
  void setPairingOpen(bool open);
  // Blocks until the next admitted incoming stream; none once the node has closed.
  std::unique_ptr<TamselLinkStream> accept();
  std::expected<std::unique_ptr<TamselLinkConnection>, TamselLinkError> connect(const std::string& ticket,
                                                                              std::chrono::nanoseconds timeout);
  std::expected<std::unique_ptr<TamselLinkStream>, TamselLinkError> dial(const std::string& ticket,
                                                                       std::chrono::nanoseconds timeout);
  // Ends the node's endpoint and its connections; a blocked accept() returns none.
  void close();

 private:
  TamselLinkNode(tamsel_link_node* handle, EndpointID id) : handle_(handle), id_(std::move(id)) {}
  tamsel_link_node* handle_;
  EndpointID id_;
};

class TamselLinkConnection {
 public:
  explicit TamselLinkConnection(tamsel_link_conn* handle);
  ~TamselLinkConnection();
  TamselLinkConnection(const TamselLinkConnection&) = delete;
  TamselLinkConnection& operator=(const TamselLinkConnection&) = delete;

  tamsel_link_conn* handle() const { return handle_; }
  const EndpointID& remoteID() const { return remoteID_; }
  std::expected<std::unique_ptr<TamselLinkStream>, TamselLinkError> open(std::chrono::nanoseconds timeout);
  // None while still open when the wait ends; otherwise why the connection closed.
  std::optional<TamselLinkError> waitClosed(std::chrono::nanoseconds timeout);
  bool isClosed() { return waitClosed(std::chrono::nanoseconds::zero()).has_value(); }
  void close();
  // The library's path label; "none" when it has none.
  std::string path() const;
  // None before a round trip was measured.
  std::optional<std::chrono::microseconds> rtt() const;

 private:
  tamsel_link_conn* handle_;
  EndpointID remoteID_;
};

// One bidirectional link stream, as the protocol server and client read and write it. Its label is
// "tamsel-link " and the library's path text.
class TamselLinkStream final : public protocol::ByteStream, public protocol::HalfClosable {
 public:
  explicit TamselLinkStream(tamsel_link_link* handle);
  ~TamselLinkStream() override;
  TamselLinkStream(const TamselLinkStream&) = delete;
  TamselLinkStream& operator=(const TamselLinkStream&) = delete;

  tamsel_link_link* handle() const { return handle_; }
  const EndpointID& remoteID() const { return remoteID_; }
  // Whether the peer was on the allowlist when the stream was accepted (true for streams opened here).
  bool allowlisted() const { return allowlisted_; }

  std::string label() const override { return "tamsel-link " + path(); }
  // At most `capacity` bytes; none at the end of the peer's sending side.
  std::expected<std::vector<std::uint8_t>, protocol::ByteStreamError> read(std::size_t capacity) override;
  std::expected<void, protocol::ByteStreamError> write(std::span<const std::uint8_t> bytes) override;
  void finish() override;
  void close() override;
  bool waitClosed(std::chrono::nanoseconds timeout);
  std::string path() const;
  std::optional<std::chrono::microseconds> rtt() const;

 private:
  tamsel_link_link* handle_;
  EndpointID remoteID_;
  bool allowlisted_;
};

// The library's log events go to one process-wide sink (the latest installed wins).
namespace TamselLinkLog {
using Sink = std::function<void(std::int32_t level, const std::string& target, const std::string& message)>;
// Events up to `maxLevel` (1 error … 5 trace) reach `sink`, on the library's threads.
void install(std::int32_t maxLevel, Sink sink);
}  // namespace TamselLinkLog

}  // namespace tamsel::link
