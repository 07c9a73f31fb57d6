#pragma once
// Inside the network layer only (it includes Beast): the WebSocket server's state and its
// connections over any stream, plain TCP or TLS over it. websocket_server.cpp builds the plain kind
// and the server, websocket_tls.cpp the TLS kind, each in a file of its own: Beast's templates make
// each kind slow to compile.
#include <atomic>
#include <deque>
#include <expected>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/net/beast_head.h"
#include "platform/net/tcp_acceptor.h"
#include "platform/net/websocket_server.h"

namespace boost::asio::ssl {
class context;
}

namespace tamsel::platform::net {

namespace detail {
// What the server's accept needs of its connections of either kind.
class ConnectionBase : public WebSocketConnection {
 public:
  // Untrusted and not displaced yet: it goes (on its strand) and true; else false.
  virtual bool displace() = 0;
  virtual bool displaceable() const = 0;
};
}  // namespace detail

struct WebSocketServer::Impl {
  WebSocketServerOptions options;
  WebSocketHandlers handlers;
  std::shared_ptr<detail::Acceptor> acceptor;
  std::shared_ptr<boost::asio::ssl::context> tls;  // with TLS only
  std::atomic<std::uint64_t> nextId{1};
  detail::ConnectionSet<detail::ConnectionBase> connections;
};

namespace detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// The server's certificate and key, or OpenSSL's reason why they cannot serve.
std::expected<std::shared_ptr<boost::asio::ssl::context>, NetError> tlsServerContext(const TlsFiles& files);
// A TLS connection on an accepted socket, kept by the server until it ends.
void admitTlsConnection(const std::shared_ptr<WebSocketServer::Impl>& server, std::uint64_t id, tcp::socket socket,
                        const std::string& source);

template <class Stream>
class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  template <class... Layer>
  Connection(std::shared_ptr<WebSocketServer::Impl> server, std::uint64_t id, tcp::socket socket, Layer&... layer)
      : socket_(std::move(socket), layer...), server_(server), handlers_(server->handlers), options_(server->options), id_(id) {
    beast::error_code ignored;
    remote_ = detail::addressOf(lowest().socket().remote_endpoint(ignored));
    // Each message goes out whole at once: small ones must not wait for the peer's delayed ack.
    lowest().socket().set_option(tcp::no_delay(true), ignored);
  }

  using std::enable_shared_from_this<Connection<Stream>>::shared_from_this;

  std::uint64_t id() const override { return id_; }
  const SocketAddress& remoteAddress() const override { return remote_; }

  void send(std::vector<std::uint8_t> message, Opcode opcode, SendCompletion done) override {
    boost::asio::post(socket_.get_executor(), [self = shared_from_this(), message = std::move(message), opcode, done = std::move(done)]() mutable {
      if (!self->open_) {
        if (done) done(std::unexpected(NetError{"write", self->remote_.text(), ENOTCONN, {}}));
        return;
      }
      self->outgoing_.push_back(Outgoing{std::move(message), opcode, std::move(done)});
      self->writeNext();
    });
  }

  void trusted() override {
    everTrusted_ = true;
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->trusted_) return;
      self->trusted_ = true;
      self->pass_.reset();
      if (!self->open_) return;
      self->socket_.read_message_max(self->options_.maximumMessageBytes);
      if (self->options_.trustedIdle > platform::Clock::Duration::zero()) {
        self->heard_ = self->clock().now();
        self->watchIdle();
      }
    });
  }

  bool displaceable() const override { return !everTrusted_ && !displaced_; }

  bool displace() override {
    if (everTrusted_ || displaced_.exchange(true)) return false;
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->shut(NetError{"accept", self->remote_.text(), EMFILE, "displaced"});
    });
    return true;
  }

  // Holds the connection's place under the pre-trust guard, as one of `source`'s, a place a
  // newcomer from a source below its share may take; false past its caps (not started then).
  bool admit(const std::string& source) {
    auto pass = options_.preTrust->admit(
        [weak = this->weak_from_this()] {
          auto self = weak.lock();
          if (!self) return;
          boost::asio::post(self->socket_.get_executor(), [self] { self->expired(); });
        },
        source,
        [weak = this->weak_from_this()] {
          if (auto self = weak.lock()) self->displace();
        });
    if (!pass) return false;
    pass_.emplace(std::move(*pass));
    return true;
  }

  void close(std::uint16_t code) override {
    boost::asio::post(socket_.get_executor(), [self = shared_from_this(), code] {
      if (self->closing_) return;
      self->closing_ = true;
      if (!self->open_) {  // still reading its upgrade request: no WebSocket to close yet
        self->lowest().close();
        return;
      }
      // A peer that never answers the close frame (or never reads it) has the close deadline.
      auto& clock = self->options_.preTrust->clock();
      clock.wakeAt(clock.now() + self->options_.closeDeadline, [weak = self->weak_from_this()] {
        auto late = weak.lock();
        if (!late) return;
        boost::asio::post(late->socket_.get_executor(), [late] { late->shut(std::nullopt); });
      });
      self->socket_.async_close(websocket::close_reason(code), [self](beast::error_code) { self->end(std::nullopt); });
    });
  }

  // Plain: the upgrade request comes at once (a TLS connection shakes hands first: websocket_tls.cpp).
  void start() { readUpgrade(); }

 private:
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    Opcode opcode;
    SendCompletion done;
  };

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(socket_); }
  platform::Clock& clock() const { return options_.preTrust->clock(); }

  // A trusted connection's idle time-out: checked when it would fall due since the last thing heard.
  void watchIdle() {
    clock().wakeAt(heard_ + options_.trustedIdle, [weak = this->weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      boost::asio::post(self->socket_.get_executor(), [self] {
        if (!self->open_ || self->shut_) return;
        if (self->clock().now() - self->heard_ < self->options_.trustedIdle) return self->watchIdle();
        self->shut(NetError{"read", self->remote_.text(), ETIMEDOUT, "idle"});
      });
    });
  }

  // Still untrusted at the guard's deadline, closing or not: the socket goes at once.
  void expired() {
    if (trusted_) return;
    shut(closing_ ? std::nullopt : std::optional<NetError>(NetError{"handshake", remote_.text(), ETIMEDOUT, "not trusted in time"}));
  }

  // Ends the connection at once, whatever it was doing; `error` for the handler, when it was open.
  void shut(const std::optional<NetError>& error) {
    if (shut_) return;
    shut_ = closing_ = true;
    // The place goes back before the socket closes: the handlers that the close cancels still
    // hold the connection, and a peer that sees its close could otherwise find its place taken.
    pass_.reset();
    const bool wasOpen = open_;
    if (wasOpen) end(error);
    lowest().close();
    if (!wasOpen) forget();
  }

  std::size_t readLimit() const {
    return trusted_ ? options_.maximumMessageBytes : std::min(options_.maximumMessageBytes, options_.preTrust->limits().frameBytes);
  }

  void readUpgrade() {
    http::async_read(socket_.next_layer(), buffer_, parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->forget();
      self->decide(self->parser_.release());
    });
  }

  // The upgrade request: the first Origin header must be an allowed origin, exactly.
  void decide(http::request<http::empty_body> request) {
    const auto answer = detail::checkUpgrade(request, options_.allowedOrigins);
    if (answer != detail::UpgradeAnswer::accept) {
      const bool forbidden = answer == detail::UpgradeAnswer::forbidden;
      if (forbidden && handlers_.onRefusedOrigin) {
        auto origin = request.find(http::field::origin);
        handlers_.onRefusedOrigin(origin == request.end() ? std::string() : std::string(origin->value()));
      }
      auto response = std::make_shared<http::response<http::string_body>>(
          forbidden ? http::status::forbidden : http::status::bad_request, request.version());
      response->set(http::field::content_type, "text/plain; charset=utf-8");
      response->body() = forbidden ? "origin not allowed\n" : "not a WebSocket upgrade\n";
      response->keep_alive(false);
      response->prepare_payload();
      http::async_write(socket_.next_layer(), *response, [self = shared_from_this(), response](beast::error_code, std::size_t) {
        beast::error_code ignored;
        self->lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->forget();
      });
      return;
    }
    socket_.read_message_max(readLimit());
    socket_.auto_fragment(false);
    // Pings and pongs count as the peer being there (the idle time-out); the stream answers pings.
    socket_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = clock().now(); });
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "Tamsel");
    }));
    auto head = std::make_shared<HttpRequestHead>(detail::headOf(request));
    socket_.async_accept(request, [self = shared_from_this(), head](beast::error_code error) {
      if (error) return self->forget();
      self->open_ = true;
      if (self->handlers_.onOpen) self->handlers_.onOpen(self, *head);
      self->readNext();
    });
  }

  void readNext() {
    socket_.async_read(incoming_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        // The peer's close (or ours) ends the connection cleanly; anything else is its error.
        if (error == websocket::error::closed || self->closing_) return self->end(std::nullopt);
        return self->end(NetError{"read", self->remote_.text(), error.value(), error.message()});
      }
      self->heard_ = self->clock().now();
      auto data = self->incoming_.cdata();
      std::vector<std::uint8_t> message(static_cast<const std::uint8_t*>(data.data()),
                                        static_cast<const std::uint8_t*>(data.data()) + data.size());
      self->incoming_.consume(self->incoming_.size());
      const auto opcode = self->socket_.got_text() ? Opcode::text : Opcode::binary;
      if (self->handlers_.onMessage) self->handlers_.onMessage(*self, std::move(message), opcode);
      if (self->open_) self->readNext();
    });
  }

  void writeNext() {
    if (writing_ || outgoing_.empty() || !open_) return;
    writing_ = true;
    auto& next = outgoing_.front();
    socket_.text(next.opcode == Opcode::text);
    socket_.async_write(boost::asio::buffer(next.bytes), [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->writing_ = false;
      auto done = std::move(self->outgoing_.front().done);
      self->outgoing_.pop_front();
      if (done) {
        if (error) {
          done(std::unexpected(NetError{"write", self->remote_.text(), error.value(), error.message()}));
        } else {
          done({});
        }
      }
      self->writeNext();
    });
  }

  // Once per opened connection: fails what is still queued, tells the handler, lets the server go.
  void end(const std::optional<NetError>& error) {
    if (!open_) return;
    open_ = false;
    // What is still queued fails now; a write under way reports its own outcome.
    std::deque<Outgoing> dropped;
    dropped.swap(outgoing_);
    if (writing_) {
      outgoing_.push_back(std::move(dropped.front()));
      dropped.pop_front();
    }
    for (auto& queued : dropped) {
      if (queued.done) queued.done(std::unexpected(NetError{"write", remote_.text(), ENOTCONN, {}}));
    }
    if (handlers_.onClose) handlers_.onClose(*this, error);
    forget();
  }

  void forget() {
    pass_.reset();  // done with the peer, though a cancelled handler may still hold the connection
    if (auto server = server_.lock()) server->connections.remove(shared_from_this());
  }

  websocket::stream<Stream> socket_;
  std::weak_ptr<WebSocketServer::Impl> server_;
  const WebSocketHandlers handlers_;
  const WebSocketServerOptions options_;
  const std::uint64_t id_;
  SocketAddress remote_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  beast::flat_buffer incoming_;
  std::deque<Outgoing> outgoing_;
  bool writing_ = false;
  bool open_ = false;
  bool closing_ = false;
  bool shut_ = false;  // the socket closed by this side, at a deadline
  bool trusted_ = false;
  std::atomic<bool> everTrusted_{false};  // any thread: trusted() was called
  std::atomic<bool> displaced_{false};
  platform::Clock::Instant heard_{};  // the last message or control frame
  std::optional<platform::PreTrustGuard::Pass> pass_;  // until trusted or gone
};

}  // namespace detail
}  // namespace tamsel::platform::net
