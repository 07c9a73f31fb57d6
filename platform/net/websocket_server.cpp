#include "platform/net/websocket_server.h"

#include <atomic>
#include <deque>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/net/beast_head.h"
#include "platform/net/tcp_acceptor.h"

namespace tamsel::platform::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;
using detail::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// A TLS handshake that has not finished by then ends the connection.
constexpr auto tlsHandshakeTimeout = std::chrono::seconds(10);

}  // namespace

struct WebSocketServer::Impl {
  WebSocketServerOptions options;
  WebSocketHandlers handlers;
  std::shared_ptr<detail::Acceptor> acceptor;
  std::unique_ptr<ssl::context> tls;  // with TLS only
  std::atomic<std::uint64_t> nextId{1};
  detail::ConnectionSet<WebSocketConnection> connections;
};

namespace {

// The server's certificate and key, or OpenSSL's reason why they cannot serve.
std::expected<std::unique_ptr<ssl::context>, NetError> tlsContext(const TlsFiles& files) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  beast::error_code error;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                       error);
  if (!error) context->use_certificate_chain_file(files.certificateChain.string(), error);
  if (error) return std::unexpected(NetError{"tls", files.certificateChain.string(), error.value(), error.message()});
  context->use_private_key_file(files.privateKey.string(), ssl::context::pem, error);
  if (!error && SSL_CTX_check_private_key(context->native_handle()) != 1) {
    error = beast::error_code(static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category());
  }
  if (error) return std::unexpected(NetError{"tls", files.privateKey.string(), error.value(), error.message()});
  return context;
}

template <class Stream>
class Connection final : public WebSocketConnection, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool tls = std::is_same_v<Stream, TlsStream>;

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

  void close(std::uint16_t code) override {
    boost::asio::post(socket_.get_executor(), [self = shared_from_this(), code] {
      if (self->closing_) return;
      self->closing_ = true;
      if (!self->open_) {  // still reading its upgrade request: no WebSocket to close yet
        self->lowest().close();
        return;
      }
      self->socket_.async_close(websocket::close_reason(code), [self](beast::error_code) { self->end(std::nullopt); });
    });
  }

  void start() {
    if constexpr (tls) {
      lowest().expires_after(tlsHandshakeTimeout);
      socket_.next_layer().async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code error) {
        if (error) return self->forget();
        self->lowest().expires_never();
        self->readUpgrade();
      });
    } else {
      readUpgrade();
    }
  }

 private:
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    Opcode opcode;
    SendCompletion done;
  };

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(socket_); }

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
    socket_.read_message_max(options_.maximumMessageBytes);
    socket_.auto_fragment(false);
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
};

}  // namespace

WebSocketServer::WebSocketServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketServer::~WebSocketServer() { stop(); }

std::expected<std::unique_ptr<WebSocketServer>, NetError> WebSocketServer::start(boost::asio::io_context& io,
                                                                                 WebSocketServerOptions options,
                                                                                 WebSocketHandlers handlers) {
  auto acceptor = detail::Acceptor::open(io, options.address);
  if (!acceptor) return std::unexpected(acceptor.error());
  auto impl = std::make_shared<Impl>();
  if (options.tls) {
    auto context = tlsContext(*options.tls);
    if (!context) return std::unexpected(context.error());
    impl->tls = std::move(*context);
  }
  impl->options = std::move(options);
  impl->handlers = std::move(handlers);
  impl->acceptor = *acceptor;
  impl->acceptor->start([weak = std::weak_ptr<Impl>(impl)](tcp::socket socket) {
    auto server = weak.lock();
    if (!server) return;
    const auto admit = [&](const auto& connection) {
      if (server->connections.add(connection)) connection->start();
    };
    const auto id = server->nextId++;
    if (server->tls) {
      admit(std::make_shared<Connection<TlsStream>>(server, id, std::move(socket), *server->tls));
    } else {
      admit(std::make_shared<Connection<PlainStream>>(server, id, std::move(socket)));
    }
  });
  return std::make_unique<WebSocketServer>(std::move(impl));
}

const SocketAddress& WebSocketServer::localAddress() const { return impl_->acceptor->localAddress(); }

void WebSocketServer::stop() {
  impl_->acceptor->close();
  for (const auto& connection : impl_->connections.stop()) connection->close(1001);
}

}  // namespace tamsel::platform::net
