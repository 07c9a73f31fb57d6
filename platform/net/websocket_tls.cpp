// The WebSocket server's TLS connections (OpenSSL through Asio): a handshake (within the pre-trust
// deadline, as the whole of an untrusted connection is), then the same connection as a plain one.
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/net/websocket_connection.h"

namespace tamsel::platform::net::detail {

namespace ssl = boost::asio::ssl;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <>
void Connection<TlsStream>::start() {
  socket_.next_layer().async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code error) {
    if (error) return self->forget();
    self->readUpgrade();
  });
}

std::expected<std::shared_ptr<ssl::context>, NetError> tlsServerContext(const TlsFiles& files) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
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

void admitTlsConnection(const std::shared_ptr<WebSocketServer::Impl>& server, std::uint64_t id, tcp::socket socket,
                        const std::string& source) {
  auto connection = std::make_shared<Connection<TlsStream>>(server, id, std::move(socket), *server->tls);
  if (connection->admit(source) && server->connections.add(connection)) connection->start();
}

}  // namespace tamsel::platform::net::detail
