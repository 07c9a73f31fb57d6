#include "platform/net/tcp_connection.h"

#include <atomic>
#include <deque>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/net/tcp_acceptor.h"

namespace tamsel::platform::net {

using detail::addressOf;
using detail::tcp;
namespace asio = boost::asio;

struct TcpConnection::Impl : std::enable_shared_from_this<TcpConnection::Impl> {
  explicit Impl(tcp::socket socket) : socket(std::move(socket)) {
    boost::system::error_code ignored;
    local = addressOf(this->socket.local_endpoint(ignored));
    remote = addressOf(this->socket.remote_endpoint(ignored));
  }

  void readNext() {
    socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](boost::system::error_code error, std::size_t got) {
      if (self->closed || !self->onRead) return;
      if (error == asio::error::eof) {
        self->onRead(std::span<const std::uint8_t>{});
      } else if (error) {
        self->onRead(std::unexpected(NetError::fromErrno("read", self->remote.text(), error.value())));
      } else {
        self->onRead(std::span<const std::uint8_t>(self->buffer.data(), got));
        self->readNext();
      }
    });
  }

  void writeNext() {
    if (writing || queue.empty()) return;
    writing = true;
    asio::async_write(socket, asio::buffer(queue.front().first), [self = shared_from_this()](boost::system::error_code error, std::size_t) {
      self->writing = false;
      if (error) return self->failWrites(NetError::fromErrno("write", self->remote.text(), error.value()));
      auto done = std::move(self->queue.front().second);
      self->queue.pop_front();
      if (done && !self->closed) done({});
      if (!self->queue.empty()) return self->writeNext();
      if (self->shutdownAfterWrites) {
        boost::system::error_code ignored;
        self->socket.shutdown(tcp::socket::shutdown_send, ignored);
      }
    });
  }

  // A failed write fails it and everything queued behind it.
  void failWrites(const NetError& error) {
    auto failed = std::exchange(queue, {});
    if (closed) return;
    for (auto& [bytes, done] : failed) {
      if (done) done(std::unexpected(error));
    }
  }

  tcp::socket socket;
  SocketAddress local;
  SocketAddress remote;
  std::array<std::uint8_t, 16384> buffer{};
  ReadHandler onRead;
  std::deque<std::pair<std::vector<std::uint8_t>, WriteHandler>> queue;
  bool writing = false;
  bool shutdownAfterWrites = false;
  std::atomic<bool> closed{false};
};

TcpConnection::TcpConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpConnection::~TcpConnection() { close(); }

void TcpConnection::connect(asio::io_context& io, const SocketAddress& address, ConnectHandler onConnected) {
  auto socket = std::make_shared<tcp::socket>(asio::make_strand(io));
  const auto endpoint = detail::endpointOf(address);
  if (auto opened = detail::socketOf(*socket, endpoint.protocol(), address.text()); !opened) {
    asio::post(socket->get_executor(), [error = opened.error(), onConnected = std::move(onConnected)] { onConnected(std::unexpected(error)); });
    return;
  }
  socket->async_connect(endpoint, [socket, address, onConnected = std::move(onConnected)](boost::system::error_code error) {
    if (error) {
      onConnected(std::unexpected(NetError::fromErrno("connect", address.text(), error.value())));
      return;
    }
    onConnected(std::make_shared<TcpConnection>(std::make_shared<Impl>(std::move(*socket))));
  });
}

const SocketAddress& TcpConnection::localAddress() const { return impl_->local; }
const SocketAddress& TcpConnection::remoteAddress() const { return impl_->remote; }

void TcpConnection::startReading(ReadHandler onRead) {
  asio::post(impl_->socket.get_executor(), [impl = impl_, onRead = std::move(onRead)]() mutable {
    impl->onRead = std::move(onRead);
    impl->readNext();
  });
}

void TcpConnection::write(std::vector<std::uint8_t> bytes, WriteHandler onWritten) {
  asio::post(impl_->socket.get_executor(), [impl = impl_, bytes = std::move(bytes), onWritten = std::move(onWritten)]() mutable {
    impl->queue.emplace_back(std::move(bytes), std::move(onWritten));
    impl->writeNext();
  });
}

void TcpConnection::shutdownWrite() {
  asio::post(impl_->socket.get_executor(), [impl = impl_] {
    impl->shutdownAfterWrites = true;
    if (!impl->writing && impl->queue.empty()) {
      boost::system::error_code ignored;
      impl->socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
  });
}

void TcpConnection::close() {
  if (impl_->closed.exchange(true)) return;
  asio::post(impl_->socket.get_executor(), [impl = impl_] {
    impl->onRead = nullptr;
    boost::system::error_code ignored;
    impl->socket.close(ignored);
  });
}

struct TcpListener::Impl {
  std::shared_ptr<detail::Acceptor> acceptor;
};

TcpListener::TcpListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpListener::~TcpListener() { close(); }

std::expected<std::unique_ptr<TcpListener>, NetError> TcpListener::listen(asio::io_context& io, const SocketAddress& address,
                                                                          AcceptHandler onAccept) {
  auto acceptor = detail::Acceptor::open(io, address);
  if (!acceptor) return std::unexpected(acceptor.error());
  (*acceptor)->start([onAccept = std::move(onAccept)](tcp::socket socket) {
    onAccept(std::make_shared<TcpConnection>(std::make_shared<TcpConnection::Impl>(std::move(socket))));
  });
  return std::make_unique<TcpListener>(std::make_shared<Impl>(Impl{*acceptor}));
}

const SocketAddress& TcpListener::localAddress() const { return impl_->acceptor->localAddress(); }
void TcpListener::close() { impl_->acceptor->close(); }

}  // namespace tamsel::platform::net
