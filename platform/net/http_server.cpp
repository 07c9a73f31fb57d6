#include "platform/net/http_server.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/base/check.h"
#include "platform/net/beast_head.h"
#include "platform/net/tcp_acceptor.h"

namespace tamsel::platform::net {

namespace beast = boost::beast;
namespace http = beast::http;
using detail::tcp;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Requests carry no bodies worth more than this here (HLS and tests send GETs).
constexpr std::uint64_t maximumRequestBody = 1 << 20;

class Session;

// What a streamed body's producer may still reach once it holds a delivery: open until the server
// stops, so that no piece is posted to an io_context the owner may be destroying by then.
struct DeliveryGate {
  std::mutex lock;
  bool open = true;
};

}  // namespace

struct HttpServer::Impl {
  Handler handler;
  std::shared_ptr<platform::PreTrustGuard> preTrust;
  std::shared_ptr<detail::Acceptor> acceptor;
  detail::ConnectionSet<Session> sessions;
  std::shared_ptr<DeliveryGate> deliveries = std::make_shared<DeliveryGate>();
};

namespace {

// One connection: read a request, answer it, again while the client keeps the connection alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::weak_ptr<HttpServer::Impl> server, std::shared_ptr<DeliveryGate> deliveries,
          const platform::PreTrustGuard::Limits& limits)
      : stream_(std::move(socket)), server_(std::move(server)), deliveries_(std::move(deliveries)), limits_(limits) {}

  // Holds the session's place under the pre-trust guard; false past its cap (not started then).
  bool admit(platform::PreTrustGuard& guard) {
    auto pass = guard.admit([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    });
    if (!pass) return false;
    pass_.emplace(std::move(*pass));
    return true;
  }

  void start() { readRequest(); }
  // The place under the guard goes back before the socket closes: the read that the close cancels
  // still holds the session, and a peer that sees its close could otherwise find its place taken.
  void close() {
    boost::asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->pass_.reset();
      self->stream_.close();
    });
  }

 private:
  void readRequest() {
    parser_.emplace();
    const bool trusted = !pass_;
    parser_->body_limit(trusted ? maximumRequestBody : std::min<std::uint64_t>(maximumRequestBody, limits_.frameBytes));
    // The first request's deadline is the guard's; a later one has as long, timed here.
    if (trusted) stream_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits_.deadline));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        self->end();
        return;
      }
      self->stream_.expires_never();
      self->pass_.reset();  // a whole request: the peer speaks HTTP
      self->answer(self->parser_->release());
    });
  }

  void answer(http::request<http::string_body> request) {
    auto server = server_.lock();
    if (!server) return end();
    HttpRequestHead head = detail::headOf(request);
    keepAlive_ = request.keep_alive();
    headOnly_ = request.method() == http::verb::head;
    version_ = request.version();
    HttpReply reply = server->handler(head);
    if (auto* file = std::get_if<HttpFileBody>(&reply.body)) {
      http::response<http::file_body> response;
      beast::error_code error;
      response.body().open(file->path.c_str(), beast::file_mode::scan, error);
      if (error) {
        sendWhole(HttpReply::text(404, "not found\n"));
        return;
      }
      fill(response, reply);
      sendMessage(std::move(response));
    } else if (auto* streamed = std::get_if<HttpStreamedBody>(&reply.body)) {
      auto response = std::make_shared<http::response<http::empty_body>>();
      fill(*response, reply);
      response->chunked(true);
      auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
      next_ = std::move(streamed->next);
      http::async_write_header(stream_, *serializer, [self = shared_from_this(), response, serializer](beast::error_code error, std::size_t) {
        if (error) return self->end();
        if (self->headOnly_) return self->afterResponse(error);
        self->askForPiece();
      });
    } else {
      sendWhole(std::move(reply));
    }
  }

  template <class Body>
  void fill(http::response<Body>& response, const HttpReply& reply) {
    response.version(version_);
    response.result(static_cast<unsigned>(reply.status));
    response.set(http::field::server, "Tamsel");
    for (const auto& [name, value] : reply.headers) response.insert(name, value);
    response.keep_alive(keepAlive_);
  }

  void sendWhole(HttpReply reply) {
    http::response<http::string_body> response;
    fill(response, reply);
    response.body() = std::move(std::get<std::string>(reply.body));
    response.prepare_payload();
    sendMessage(std::move(response));
  }

  // The whole response, or for HEAD its header alone (with the length a GET would have).
  template <class Body>
  void sendMessage(http::response<Body> message) {
    if constexpr (std::is_same_v<Body, http::file_body>) message.prepare_payload();
    auto response = std::make_shared<http::response<Body>>(std::move(message));
    auto serializer = std::make_shared<http::response_serializer<Body>>(*response);
    auto done = [self = shared_from_this(), response, serializer](beast::error_code error, std::size_t) { self->afterResponse(error); };
    if (headOnly_) {
      http::async_write_header(stream_, *serializer, std::move(done));
    } else {
      http::async_write(stream_, *serializer, std::move(done));
    }
  }

  // Asks the streamed body for its next piece; its answer may come from any thread. The producer's
  // thread touches the session and its executor only while the server runs (the gate), so that the
  // last hold on either, dropped there, never meets an io_context going down.
  void askForPiece() {
    HttpChunkDelivery deliver = [weak = weak_from_this(), gate = deliveries_](std::optional<std::string> piece) {
      std::lock_guard hold(gate->lock);
      if (!gate->open) return;
      auto self = weak.lock();  // let go before the gate
      if (!self) return;
      boost::asio::post(self->stream_.get_executor(), [weak, piece = std::move(piece)]() mutable {
        if (auto session = weak.lock()) session->sendPiece(std::move(piece));
      });
    };
    next_(std::move(deliver));
  }

  void sendPiece(std::optional<std::string> piece) {
    if (!piece) {
      next_ = nullptr;
      boost::asio::async_write(stream_, http::make_chunk_last(), [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->afterResponse(error);
      });
      return;
    }
    if (piece->empty()) return askForPiece();  // an empty chunk would end the body
    auto held = std::make_shared<std::string>(std::move(*piece));
    boost::asio::async_write(stream_, http::make_chunk(boost::asio::buffer(*held)),
                             [self = shared_from_this(), held](beast::error_code error, std::size_t) {
                               if (error) return self->end();
                               self->askForPiece();
                             });
  }

  void afterResponse(beast::error_code error) {
    if (error || !keepAlive_) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return end();
    }
    readRequest();
  }

  void end() {
    next_ = nullptr;
    pass_.reset();  // done with the peer, though a cancelled handler may still hold the session
    if (auto server = server_.lock()) server->sessions.remove(shared_from_this());
  }

  beast::tcp_stream stream_;
  std::weak_ptr<HttpServer::Impl> server_;
  const std::shared_ptr<DeliveryGate> deliveries_;
  const platform::PreTrustGuard::Limits limits_;
  std::optional<platform::PreTrustGuard::Pass> pass_;  // until the first whole request
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::function<void(HttpChunkDelivery)> next_;
  bool keepAlive_ = false;
  bool headOnly_ = false;  // a HEAD request: the header of the GET answer, no body
  unsigned version_ = 11;
};

}  // namespace

std::optional<std::string_view> HttpRequestHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

HttpReply HttpReply::text(int status, std::string body, std::string contentType) {
  return HttpReply{status, {{"Content-Type", std::move(contentType)}}, std::move(body)};
}

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() { stop(); }

std::expected<std::unique_ptr<HttpServer>, NetError> HttpServer::start(boost::asio::io_context& io, Handler handler,
                                                                       std::shared_ptr<platform::PreTrustGuard> preTrust,
                                                                       const SocketAddress& address) {
  TAMSEL_CHECK(preTrust != nullptr);
  auto acceptor = detail::Acceptor::open(io, address);
  if (!acceptor) return std::unexpected(acceptor.error());
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->preTrust = std::move(preTrust);
  impl->acceptor = *acceptor;
  impl->acceptor->start([weak = std::weak_ptr<Impl>(impl)](tcp::socket socket) {
    auto server = weak.lock();
    if (!server) return;
    auto session = std::make_shared<Session>(std::move(socket), weak, server->deliveries, server->preTrust->limits());
    if (session->admit(*server->preTrust) && server->sessions.add(session)) session->start();
  });
  return std::make_unique<HttpServer>(std::move(impl));
}

const SocketAddress& HttpServer::localAddress() const { return impl_->acceptor->localAddress(); }

void HttpServer::stop() {
  {
    std::lock_guard hold(impl_->deliveries->lock);
    impl_->deliveries->open = false;
  }
  impl_->acceptor->close();
  for (const auto& session : impl_->sessions.stop()) session->close();
}

}  // namespace tamsel::platform::net
