#pragma once
// Inside the network layer only (it includes Asio): the listening socket that TcpListener, HttpServer
// and WebSocketServer share, with its errors in the layer's form, and the conversions between
// SocketAddress and Asio's endpoints.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_fd.h"

namespace tamsel::platform::net::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

inline tcp::endpoint endpointOf(const SocketAddress& address) {
  tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), address.address(), address.length());
  return endpoint;
}
inline SocketAddress addressOf(const tcp::endpoint& endpoint) {
  return SocketAddress::fromSystem(endpoint.data(), static_cast<socklen_t>(endpoint.size())).value_or(SocketAddress{});
}

// Opens `socket` (Asio's socket or acceptor) close-on-exec for `protocol`; its descriptor, or the error.
template <class AsioSocket>
std::expected<int, NetError> socketOf(AsioSocket& socket, const tcp& protocol, const std::string& where) {
  auto fd = openSocket(protocol.family(), SOCK_STREAM, where);
  if (!fd) return fd;
  boost::system::error_code error;
  if (socket.assign(protocol, *fd, error)) {
    ::close(*fd);
    return std::unexpected(NetError::fromErrno("socket", where, error.value()));
  }
  return fd;
}

// A listening socket with local address reuse and its accept loop; each accepted socket gets a strand
// of its own. Closing (any thread) ends the loop; the handler is not called afterwards.
class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  using AcceptHandler = std::function<void(tcp::socket)>;

  static std::expected<std::shared_ptr<Acceptor>, NetError> open(asio::io_context& io, const SocketAddress& address);
  const SocketAddress& localAddress() const { return local_; }
  void start(AcceptHandler onAccept);
  void close();

  Acceptor(asio::io_context& io, Strand strand);

 private:
  void acceptNext();

  asio::io_context& io_;
  Strand strand_;
  tcp::acceptor acceptor_;
  tcp protocol_ = tcp::v4();
  SocketAddress local_;
  AcceptHandler onAccept_;
  bool closed_ = false;
};

// A server's open connections, its only strong owner of them: kept from accept until they end, and
// all handed back once when the server stops (after which none is kept).
template <class Connection>
class ConnectionSet {
 public:
  // False once the server has stopped: the connection is not started.
  bool add(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    connections_.insert(connection);
    return true;
  }
  void remove(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  // The one with the lowest id (the oldest) among those `pick` takes, or none.
  template <class Pick>
  std::shared_ptr<Connection> oldest(Pick pick) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Connection> found;
    for (const auto& connection : connections_) {
      if (pick(*connection) && (!found || connection->id() < found->id())) found = connection;
    }
    return found;
  }
  std::set<std::shared_ptr<Connection>> stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    return std::exchange(connections_, {});
  }

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<Connection>> connections_;
  bool stopped_ = false;
};

}  // namespace tamsel::platform::net::detail
