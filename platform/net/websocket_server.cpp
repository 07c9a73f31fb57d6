#include "platform/net/websocket_server.h"

#include "platform/base/check.h"
#include "platform/net/websocket_connection.h"

namespace tamsel::platform::net {

namespace {

std::expected<std::string, std::string> sourceOf(const WebSocketServer::Impl& server, const detail::tcp::socket& socket) {
  boost::system::error_code ignored;
  const auto remote = detail::addressOf(socket.remote_endpoint(ignored));
  if (!server.options.sourceOf) return remote.sourceGroup();
  return server.options.sourceOf(detail::addressOf(socket.local_endpoint(ignored)), remote);
}

// Under the descriptor budget, or brought under it by displacing the oldest untrusted connection.
bool roomFor(WebSocketServer::Impl& server) {
  const auto budget = server.options.descriptorBudget;
  if (budget == 0 || server.connections.size() < budget) return true;
  for (int tries = 0; tries < 4; ++tries) {
    auto oldest = server.connections.oldest([](const detail::ConnectionBase& connection) { return connection.displaceable(); });
    if (!oldest) return false;
    if (oldest->displace()) return true;
  }
  return false;
}

}  // namespace

WebSocketServer::WebSocketServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketServer::~WebSocketServer() { stop(); }

std::expected<std::unique_ptr<WebSocketServer>, NetError> WebSocketServer::start(boost::asio::io_context& io,
                                                                                 WebSocketServerOptions options,
                                                                                 WebSocketHandlers handlers) {
  TAMSEL_CHECK(options.preTrust != nullptr);
  auto acceptor = detail::Acceptor::open(io, options.address);
  if (!acceptor) return std::unexpected(acceptor.error());
  auto impl = std::make_shared<Impl>();
  if (options.tls) {
    auto context = detail::tlsServerContext(*options.tls);
    if (!context) return std::unexpected(context.error());
    impl->tls = std::move(*context);
  }
  impl->options = std::move(options);
  impl->handlers = std::move(handlers);
  impl->acceptor = *acceptor;
  impl->acceptor->start([weak = std::weak_ptr<Impl>(impl)](detail::tcp::socket socket) {
    auto server = weak.lock();
    if (!server) return;
    // Refused here, the socket closes as it goes out of scope, before a byte is read.
    auto source = sourceOf(*server, socket);
    if (!source) return server->options.preTrust->refused(source.error());
    if (!roomFor(*server)) {
      return server->options.preTrust->refused(
          std::to_string(server->options.descriptorBudget) + " connections held, its descriptor budget, all of them trusted", *source);
    }
    const auto id = server->nextId++;
    if (server->tls) return detail::admitTlsConnection(server, id, std::move(socket), *source);
    auto connection = std::make_shared<detail::Connection<boost::beast::tcp_stream>>(server, id, std::move(socket));
    if (connection->admit(*source) && server->connections.add(connection)) connection->start();
  });
  return std::make_unique<WebSocketServer>(std::move(impl));
}

const SocketAddress& WebSocketServer::localAddress() const { return impl_->acceptor->localAddress(); }

void WebSocketServer::stop() {
  impl_->acceptor->close();
  for (const auto& connection : impl_->connections.stop()) connection->close(1001);
}

}  // namespace tamsel::platform::net
