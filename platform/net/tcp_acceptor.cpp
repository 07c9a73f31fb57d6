#include "platform/net/tcp_acceptor.h"

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

namespace tamsel::platform::net::detail {

Acceptor::Acceptor(asio::io_context& io, Strand strand) : io_(io), strand_(strand), acceptor_(strand) {}

std::expected<std::shared_ptr<Acceptor>, NetError> Acceptor::open(asio::io_context& io, const SocketAddress& address) {
  auto acceptor = std::make_shared<Acceptor>(io, asio::make_strand(io));
  const std::string where = address.text();
  const auto endpoint = endpointOf(address);
  boost::system::error_code error;
  auto& socket = acceptor->acceptor_;
  // Asio opens sockets without close-on-exec: a child started meanwhile would keep the port
  // listening after we close it.
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(NetError::fromErrno("socket", where, errno));
  if (socket.assign(endpoint.protocol(), fd, error)) {
    ::close(fd);
    return std::unexpected(NetError::fromErrno("socket", where, error.value()));
  }
  socket.set_option(tcp::acceptor::reuse_address(true), error);
  if (address.isV6()) socket.set_option(asio::ip::v6_only(true), error);
  if (socket.bind(endpoint, error)) return std::unexpected(NetError::fromErrno("bind", where, error.value()));
  if (socket.listen(asio::socket_base::max_listen_connections, error)) {
    return std::unexpected(NetError::fromErrno("listen", where, error.value()));
  }
  acceptor->local_ = addressOf(socket.local_endpoint(error));
  return acceptor;
}

void Acceptor::start(AcceptHandler onAccept) {
  asio::post(strand_, [self = shared_from_this(), onAccept = std::move(onAccept)]() mutable {
    if (self->closed_) return;
    self->onAccept_ = std::move(onAccept);
    self->acceptNext();
  });
}

void Acceptor::acceptNext() {
  acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
    if (self->closed_) return;
    // A connection that failed before it was accepted (reset, out of descriptors) ends only itself.
    if (!error) {
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // Asio's accept does not set it either
      self->onAccept_(std::move(socket));
    }
    if (error != asio::error::operation_aborted) self->acceptNext();
  });
}

void Acceptor::close() {
  asio::post(strand_, [self = shared_from_this()] {
    self->closed_ = true;
    self->onAccept_ = nullptr;
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
  });
}

}  // namespace tamsel::platform::net::detail
