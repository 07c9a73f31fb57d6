#include "platform/net/socket_fd.h"

#include <cerrno>

#include <sys/socket.h>

namespace tamsel::platform::net::detail {

constexpr int kFlags = SOCK_CLOEXEC | SOCK_NONBLOCK;

std::expected<int, NetError> openSocket(int family, int type, const std::string& where) {
  const int fd = ::socket(family, type | kFlags, 0);
  if (fd < 0) return std::unexpected(NetError::fromErrno("socket", where, errno));
  return fd;
}

std::expected<int, NetError> acceptSocket(int listener, const std::string& where) {
  const int fd = ::accept4(listener, nullptr, nullptr, kFlags);
  if (fd < 0) return std::unexpected(NetError::fromErrno("accept", where, errno));
  return fd;
}

}  // namespace tamsel::platform::net::detail
