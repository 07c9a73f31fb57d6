#include "platform/net/tcp_acceptor.h"

#include <cerrno>
#include <chrono>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/net/socket_fd.h"
#include "platform/os/accept_pause.h"

namespace tamsel::platform::net::detail {

Acceptor::Acceptor(asio::io_context& io, Strand strand) : io_(io), strand_(strand), acceptor_(strand) {}

std::expected<std::shared_ptr<Acceptor>, NetError> Acceptor::open(asio::io_context& io, const SocketAddress& address) {
  auto acceptor = std::make_shared<Acceptor>(io, asio::make_strand(io));
  const std::string where = address.text();
  const auto endpoint = endpointOf(address);
  boost::system::error_code error;
  auto& socket = acceptor->acceptor_;
  acceptor->protocol_ = endpoint.protocol();
  auto fd = socketOf(socket, endpoint.protocol(), where);
  if (!fd) return std::unexpected(fd.error());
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

// Asio's accept leaves close-on-exec off, so the loop waits for a connection and takes it itself.
void Acceptor::acceptNext() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](boost::system::error_code error) {
    if (self->closed_ || error == asio::error::operation_aborted) return;
    // A connection that failed before it was accepted (reset) ends only itself. Out of descriptors or
    // kernel memory, the connection stays queued and the socket stays readable: the loop waits a little
    // before it tries again, rather than spin on it.
    auto fd = acceptSocket(self->acceptor_.native_handle(), self->local_.text());
    if (fd) {
      tcp::socket socket(asio::make_strand(self->io_));
      boost::system::error_code assigned;
      if (socket.assign(self->protocol_, *fd, assigned)) {
        ::close(*fd);
      } else {
        self->onAccept_(std::move(socket));
      }
    } else if (platform::acceptShortOfResources(fd.error().code)) {
      auto timer = std::make_shared<asio::steady_timer>(self->strand_, platform::acceptPause);
      timer->async_wait([self, timer](boost::system::error_code) {
        if (!self->closed_) self->acceptNext();
      });
      return;
    }
    self->acceptNext();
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
