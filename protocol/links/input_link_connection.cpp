#include "protocol/links/input_link_connection.h"

namespace tamsel::protocol {

void InputLinkConnection::open(int fd, std::shared_ptr<InputLinkConnection> self, std::function<void()> closed) {
  std::lock_guard guard(lock_);
  channel_ = TamselSocketChannel::make(
      fd, log_, [self](std::vector<std::uint8_t> body) { self->receive(std::move(body)); },
      [self, closed = std::move(closed)] {
        if (closed) closed();
      },
      clock_);
}

std::shared_ptr<TamselSocketChannel> InputLinkConnection::channel() const {
  std::lock_guard guard(lock_);
  return channel_;
}

int InputLinkConnection::fd() const { return channel()->fd(); }

void InputLinkConnection::close() { channel()->close(); }

bool InputLinkConnection::waitUntilFlushed(double timeoutSeconds) {
  return channel()->waitUntilFlushed(timeoutSeconds);
}

}  // namespace tamsel::protocol
