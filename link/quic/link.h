#pragma once
// One bidirectional stream of a link connection as the application sees it: reads and writes that
// a local close cancels, each half behind its own lock, the allowlisted flag of its admission and
// whether closing it closes the whole connection (a dialled link).
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>

#include "link/quic/link_error.h"
#include "link/quic/quic_connection.h"

namespace tamsel::link::quic {

class Link {
 public:
  Link(Conn connection, std::int64_t stream, bool allowlisted);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Bytes read (1 to the buffer's size), 0 at the end of the stream.
  std::expected<std::size_t, LinkError> read(std::span<std::uint8_t> into);
  std::expected<void, LinkError> writeAll(std::span<const std::uint8_t> bytes);
  // Ends the sending side; fails when it already ended.
  std::expected<void, LinkError> finish();
  // Cancels reads and writes that wait; then closes the connection (a dialled link), or in the
  // background finishes the sending side and stops the receiving one (code 0).
  void close();

  const Conn& connection() const { return connection_; }
  bool allowlisted() const { return allowlisted_; }
  void setOwnsConnection() { ownsConnection_ = true; }

 private:
  Conn connection_;
  const std::int64_t stream_;
  const bool allowlisted_;
  bool ownsConnection_ = false;
  std::atomic<bool> cancelled_{false};
  // Shared with the background close, which may outlive the link.
  struct Halves {
    std::mutex send, receive;
    std::mutex state;  // guards the two flags below
    bool closing = false, dropped = false;
  };
  std::shared_ptr<Halves> halves_ = std::make_shared<Halves>();
};

}  // namespace tamsel::link::quic
