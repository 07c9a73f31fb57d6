#pragma once
// TCP for the relay and for tests that need a peer: a listener that hands out connections, and a
// connection that reads chunks and writes buffers in order. Handlers run on the caller's io_context,
// one at a time per connection (its own strand); nothing here starts a thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"

namespace boost::asio {
class io_context;
}

namespace tamsel::platform::net {

class TcpConnection {
 public:
  // A chunk of the stream; an empty one at its end. An error ends the reading too.
  using ReadHandler = std::function<void(std::expected<std::span<const std::uint8_t>, NetError>)>;
  using WriteHandler = std::function<void(std::expected<void, NetError>)>;
  using ConnectHandler = std::function<void(std::expected<std::shared_ptr<TcpConnection>, NetError>)>;

  // Connects to `address` ("connect 127.0.0.1:9: ECONNREFUSED").
  static void connect(boost::asio::io_context& io, const SocketAddress& address, ConnectHandler onConnected);

  const SocketAddress& localAddress() const;
  const SocketAddress& remoteAddress() const;
  // Reads until the end of the stream, an error or close(). At most one call.
  void startReading(ReadHandler onRead);
  // Queues `bytes` behind earlier writes; `onWritten` (optional) is told when they have gone.
  void write(std::vector<std::uint8_t> bytes, WriteHandler onWritten = nullptr);
  // Sends the end of the stream after the queued writes.
  void shutdownWrite();
  // Closes at once; queued writes fail, no handler is called afterwards. Any thread.
  void close();

  struct Impl;
  explicit TcpConnection(std::shared_ptr<Impl> impl);
  ~TcpConnection();

 private:
  std::shared_ptr<Impl> impl_;
};

class TcpListener {
 public:
  using AcceptHandler = std::function<void(std::shared_ptr<TcpConnection>)>;

  // Listens on `address` (port 0: the system chooses) and hands each accepted connection to `onAccept`.
  static std::expected<std::unique_ptr<TcpListener>, NetError> listen(boost::asio::io_context& io,
                                                                     const SocketAddress& address, AcceptHandler onAccept);
  ~TcpListener();  // closes
  const SocketAddress& localAddress() const;
  void close();

  struct Impl;
  explicit TcpListener(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamsel::platform::net
