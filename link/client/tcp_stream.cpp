#include "link/client/tcp_stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tamsel::link {

namespace {

constexpr std::string_view blanks = " \t\n\r\v\f";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

protocol::ByteStreamError disconnected() { return {RemoteDictationError::disconnected().description()}; }

}  // namespace

RemoteDictationError RemoteDictationError::of(const ProtocolClientError& error) {
  if (const auto* e = std::get_if<ProtocolClientError::Refused>(&error.value)) return remote(e->refusal.message);
  if (const auto* e = std::get_if<ProtocolClientError::Remote>(&error.value)) return remote(e->error.message);
  if (std::holds_alternative<ProtocolClientError::Disconnected>(error.value)) return disconnected();
  if (const auto* e = std::get_if<ProtocolClientError::Unexpected>(&error.value)) return remote(e->text);
  return noAnswer();
}

std::string RemoteDictationError::description() const {
  switch (kind) {
    case Kind::dns: return "Could not resolve " + payload;
    case Kind::connect: return "Could not connect to " + payload;
    case Kind::remote: return payload;
    case Kind::invalidEndpoint: return "Remote dictation host is empty";
    case Kind::disconnected: return "Remote dictation server disconnected";
    case Kind::noAnswer: break;
  }
  return "The computer did not answer";
}

std::expected<std::shared_ptr<TCPStream>, RemoteDictationError> TCPStream::connect(std::string_view host,
                                                                                  std::uint16_t port) {
  const std::string name(trimmed(host));
  if (name.empty()) return std::unexpected(RemoteDictationError::invalidEndpoint());
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    return std::unexpected(RemoteDictationError::dns(name));
  }
  auto stream = connectFirst(found, name + ":" + service);
  ::freeaddrinfo(found);
  return stream;
}

std::expected<std::shared_ptr<TCPStream>, RemoteDictationError> TCPStream::connectFirst(const addrinfo* addresses,
                                                                                       const std::string& hostPort) {
  for (const addrinfo* address = addresses; address; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
      return std::shared_ptr<TCPStream>(new TCPStream(fd, "tcp " + hostPort));
    }
    ::close(fd);
  }
  return std::unexpected(RemoteDictationError::connect(hostPort));
}

TCPStream::~TCPStream() { ::close(fd_); }

bool TCPStream::isClosed() {
  std::lock_guard guard(lock_);
  return closed_;
}

std::expected<std::vector<std::uint8_t>, protocol::ByteStreamError> TCPStream::read(std::size_t capacity) {
  if (isClosed()) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> buffer(capacity);
  const ssize_t got = ::read(fd_, buffer.data(), capacity);
  if (got < 0) return std::unexpected(disconnected());
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

std::expected<void, protocol::ByteStreamError> TCPStream::write(std::span<const std::uint8_t> bytes) {
  if (isClosed()) return std::unexpected(disconnected());
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return std::unexpected(disconnected());
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

void TCPStream::close() {
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    closed_ = true;
  }
  ::shutdown(fd_, SHUT_RDWR);
}

void TCPStream::finish() { ::shutdown(fd_, SHUT_WR); }

}  // namespace tamsel::link
