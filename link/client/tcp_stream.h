#pragma once
// TCPStream: a blocking TCP connection to a host and port as a ByteStream, so the protocol client
// runs over it as over a local socket or a link stream. TCP_NODELAY on every connection, so each
// frame goes out at once; every send uses MSG_NOSIGNAL, so a vanished server is an error, never a
// signal. The connection is plain and unauthenticated: nothing in the application listens for it.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "link/client/remote_dictation_error.h"
#include "protocol/wire/byte_stream.h"
#include "protocol/wire/half_closable.h"

struct addrinfo;

namespace tamsel::link {

class TCPStream final : public protocol::ByteStream, public protocol::HalfClosable {
 public:
  // The host trimmed of blanks and line breaks; its addresses tried one after another in the
  // resolver's order. invalidEndpoint for an empty host (nothing is looked up), dns, or connect.
  static std::expected<std::shared_ptr<TCPStream>, RemoteDictationError> connect(std::string_view host,
                                                                                std::uint16_t port);
  // The first of `addresses` that accepts, in list order; each failed socket is closed before the
  // next attempt. connect(hostPort) when none does.
  static std::expected<std::shared_ptr<TCPStream>, RemoteDictationError> connectFirst(const addrinfo* addresses,
                                                                                     const std::string& hostPort);
  ~TCPStream() override;
  TCPStream(const TCPStream&) = delete;
  TCPStream& operator=(const TCPStream&) = delete;

  std::string label() const override { return label_; }
  // Empty at the end of the stream and at once after close(); any failure is "disconnected".
  std::expected<std::vector<std::uint8_t>, protocol::ByteStreamError> read(std::size_t capacity) override;
  std::expected<void, protocol::ByteStreamError> write(std::span<const std::uint8_t> bytes) override;
  // Shuts both directions down once (waking a blocked read); the descriptor closes with the object.
  void close() override;
  // Shuts the sending direction down; reading goes on.
  void finish() override;

 private:
  TCPStream(int fd, std::string label) : fd_(fd), label_(std::move(label)) {}
  bool isClosed();

  const int fd_;
  const std::string label_;
  std::mutex lock_;  // guards closed_
  bool closed_ = false;
};

}  // namespace tamsel::link
