#pragma once
// A WebSocket server on 127.0.0.1 (unless the caller names another address), plain (ws://) or, given
// a certificate and its key, over TLS (wss://, OpenSSL). It serves the companion browser extension
// and the link relay: it reads each upgrade request before it accepts, lets it through only when the
// first Origin header is exactly one of the allowed origins (else 403 and no upgrade), limits a
// message to a maximum size (larger: closed with 1009), answers pings by itself, and reports each
// send's completion so that its caller can count a send backlog. Beast stays inside the source.
//
// Before its owner trusts a connection (trusted(), after the owner's own handshake) it counts against
// the options' pre-trust guard: past the guard's cap a new connection is closed at accept, unless its
// source holds less than its share, when it displaces the oldest untrusted connection of the source
// holding the most (platform/os/pre_trust_guard.h); one still untrusted at the guard's deadline (on
// the guard's clock; TLS, the upgrade and the owner's handshake all fall within it, and so does a
// close begun before trust) is closed, and its messages may be no larger than the guard's frame size. Every close this side begins has the options' close deadline.
//
// Handlers run on the connection's strand of the caller's io_context, one at a time per connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/http_server.h"
#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"
#include "platform/os/pre_trust_guard.h"

namespace boost::asio {
class io_context;
}

namespace tamsel::platform::net {

// PEM files: the server's certificate followed by any intermediate ones, and its private key.
struct TlsFiles {
  std::filesystem::path certificateChain;
  std::filesystem::path privateKey;
};

struct WebSocketServerOptions {
  SocketAddress address = SocketAddress::loopbackV4(0);
  std::set<std::string, std::less<>> allowedOrigins;  // exact values ("chrome-extension://<id>")
  std::size_t maximumMessageBytes = 1'048'640;       // 1 MiB + 64
  std::optional<TlsFiles> tls;  // TLS (1.2 or later) before the upgrade request; plain without
  std::shared_ptr<platform::PreTrustGuard> preTrust;  // required
  // A close this side began (close(), a refusal) waits this long for the peer's close frame on the
  // guard's clock; then the socket is shut.
  platform::Clock::Duration closeDeadline = std::chrono::seconds(2);
  // At accept, before a byte is read: the peer's source, whose share of the pre-trust places the
  // guard limits (by default `remote.sourceGroup()`), or why it is refused (counted and logged with
  // the guard's refusals). Runs on the accept loop: it must be quick.
  std::function<std::expected<std::string, std::string>(const SocketAddress& local, const SocketAddress& remote)> sourceOf;
  // Connections held at once, each a descriptor: at the budget a new one displaces the oldest
  // untrusted connection, or is refused when every one is trusted. 0: no budget.
  std::size_t descriptorBudget = 0;
  // A trusted connection from which nothing arrives for this long (no message, ping or pong) is
  // closed. Zero: never.
  platform::Clock::Duration trustedIdle{0};
};

class WebSocketConnection {
 public:
  enum class Opcode { text, binary };
  using SendCompletion = std::function<void(std::expected<void, NetError>)>;

  virtual ~WebSocketConnection() = default;
  // Distinct for every connection of a server.
  virtual std::uint64_t id() const = 0;
  virtual const SocketAddress& remoteAddress() const = 0;
  // Queues one whole message behind earlier ones; `done` (optional) is told when it has been
  // written or has failed. Any thread.
  virtual void send(std::vector<std::uint8_t> message, Opcode opcode, SendCompletion done = nullptr) = 0;
  // Sends a close frame with `code` and ends the connection: when the peer answers, or at the close
  // deadline. Any thread.
  virtual void close(std::uint16_t code = 1000) = 0;
  // The owner's handshake has proved the peer: it leaves the pre-trust guard (cap, deadline) and
  // may send messages up to the options' maximum. Any thread.
  virtual void trusted() = 0;
};

struct WebSocketHandlers {
  // A connection whose upgrade was accepted; the server keeps it until it closes.
  std::function<void(const std::shared_ptr<WebSocketConnection>&, const HttpRequestHead& upgrade)> onOpen;
  // One complete message and its opcode.
  std::function<void(WebSocketConnection&, std::vector<std::uint8_t> message, WebSocketConnection::Opcode)> onMessage;
  // The end of an opened connection: none for a close the peer or close() began, else the error
  // ("read 127.0.0.1:50312: message too big"; "handshake 127.0.0.1:50312: not trusted in time",
  // code ETIMEDOUT, at the pre-trust deadline; "read 127.0.0.1:50312: idle", ETIMEDOUT, at the
  // trusted idle time-out; "accept 127.0.0.1:50312: displaced", at the descriptor budget or for a
  // source below its share of the pre-trust places).
  std::function<void(WebSocketConnection&, const std::optional<NetError>& error)> onClose;
  // An upgrade refused for its origin: the first Origin header's value, or empty without one.
  std::function<void(const std::string& origin)> onRefusedOrigin;
};

class WebSocketServer {
 public:
  // Fails with step "tls" and OpenSSL's reason when a TLS server's files cannot be used. The options
  // must carry a pre-trust guard.
  static std::expected<std::unique_ptr<WebSocketServer>, NetError> start(boost::asio::io_context& io,
                                                                        WebSocketServerOptions options,
                                                                        WebSocketHandlers handlers);
  ~WebSocketServer();  // stops
  const SocketAddress& localAddress() const;
  // Stops accepting and closes every connection (code 1001, going away). Any thread.
  void stop();

  struct Impl;
  explicit WebSocketServer(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamsel::platform::net
