#include "link/quic/link.h"

#include "link/quic/runtime.h"

namespace tamsel::link::quic {

Link::Link(Conn connection, std::int64_t stream, bool allowlisted)
    : connection_(std::move(connection)), stream_(stream), allowlisted_(allowlisted) {}

Link::~Link() {
  // A link dropped without a close leaves nothing open on the peer's side.
  if (!cancelled_) close();
  std::lock_guard lock(halves_->state);
  if (halves_->closing) {
    halves_->dropped = true;  // the background close forgets the stream when it is done
  } else {
    connection_->releaseStream(stream_);
  }
}

std::expected<std::size_t, LinkError> Link::read(std::span<std::uint8_t> into) {
  std::lock_guard lock(halves_->receive);
  return connection_->read(stream_, into, cancelled_);
}

std::expected<void, LinkError> Link::writeAll(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(halves_->send);
  return connection_->write(stream_, bytes, cancelled_);
}

std::expected<void, LinkError> Link::finish() {
  std::lock_guard lock(halves_->send);
  return connection_->finish(stream_);
}

void Link::close() {
  cancelled_ = true;
  connection_->wake();
  if (ownsConnection_) {
    connection_->close(0, "closed");
    return;
  }
  {
    std::lock_guard lock(halves_->state);
    if (halves_->closing) return;
    halves_->closing = true;
  }
  LinkRuntime::shared().spawn([connection = connection_, stream = stream_, halves = halves_] {
    {
      std::lock_guard lock(halves->send);
      (void)connection->finish(stream);
    }
    {
      std::lock_guard lock(halves->receive);
      connection->stopReading(stream, 0);
    }
    std::lock_guard lock(halves->state);
    halves->closing = false;
    if (halves->dropped) connection->releaseStream(stream);
  });
}

}  // namespace tamsel::link::quic
