#include "platform/net/websocket_server.h"

#include "platform/base/check.h"
#include "platform/net/websocket_connection.h"

namespace tamsel::platform::net {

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
    const auto id = server->nextId++;
    if (server->tls) return detail::admitTlsConnection(server, id, std::move(socket));
    auto connection = std::make_shared<detail::Connection<boost::beast::tcp_stream>>(server, id, std::move(socket));
    if (connection->admit() && server->connections.add(connection)) connection->start();
  });
  return std::make_unique<WebSocketServer>(std::move(impl));
}

const SocketAddress& WebSocketServer::localAddress() const { return impl_->acceptor->localAddress(); }

void WebSocketServer::stop() {
  impl_->acceptor->close();
  for (const auto& connection : impl_->connections.stop()) connection->close(1001);
}

}  // namespace tamsel::platform::net
