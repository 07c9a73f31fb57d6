#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (unless the caller names another address) for local peers:
// the AirPlay road's HLS playlists and segments, and tests that need an HTTP peer. A handler sees
// each request's method, target and headers and answers with a buffer, a file or a body it streams
// piece by piece; connections are kept alive and served side by side on the caller's io_context.
// Beast stays inside the source.
//
// Until its first whole request a connection counts against the pre-trust guard: past its cap a new
// connection is closed at accept, one without a whole request by the guard's deadline is closed,
// and that first request's body may be no larger than the guard's frame size. Each later request
// of a kept-alive connection must arrive whole within the same deadline (Asio's steady clock).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"
#include "platform/os/pre_trust_guard.h"

namespace boost::asio {
class io_context;
}

namespace tamsel::platform::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestHead {
  std::string method;  // "GET"
  std::string target;  // "/playlist.m3u8?x=1", as sent
  HttpHeaders headers;  // in the order they came
  // The first header of that name (case-insensitive), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The whole of a file, read as it is sent; a file that cannot be opened answers 404.
struct HttpFileBody {
  std::filesystem::path path;
};

// A body made as it goes (chunked transfer). `next` is asked for each piece in turn and answers
// through the delivery it is given, from any thread and at any later time: a piece, or none at
// the end. The connection waits for the answer without holding the io_context. A delivery made
// after the server stopped does nothing.
using HttpChunkDelivery = std::function<void(std::optional<std::string> piece)>;
struct HttpStreamedBody {
  std::function<void(HttpChunkDelivery deliver)> next;
};

struct HttpReply {
  int status = 200;
  HttpHeaders headers;  // Content-Length and Transfer-Encoding are the server's
  std::variant<std::string, HttpFileBody, HttpStreamedBody> body;

  static HttpReply text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
};

class HttpServer {
 public:
  // Runs on the connection's strand of the caller's io_context; it must not block.
  using Handler = std::function<HttpReply(const HttpRequestHead&)>;

  // Listens on `address` (default 127.0.0.1, port chosen by the system); `preTrust` is required.
  static std::expected<std::unique_ptr<HttpServer>, NetError> start(boost::asio::io_context& io, Handler handler,
                                                                   std::shared_ptr<platform::PreTrustGuard> preTrust,
                                                                   const SocketAddress& address = SocketAddress::loopbackV4(0));
  ~HttpServer();  // stops
  const SocketAddress& localAddress() const;
  // Stops accepting and closes every open connection. Any thread.
  void stop();

  struct Impl;
  explicit HttpServer(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamsel::platform::net
