#include "platform/net/loopback_peer.h"

#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tamsel::platform::net {

namespace {

void copyHost(const SocketAddress& address, __be32 (&into)[4]) {
  if (address.isV6()) {
    std::memcpy(into, &reinterpret_cast<const sockaddr_in6*>(address.address())->sin6_addr, 16);
  } else {
    std::memcpy(into, &reinterpret_cast<const sockaddr_in*>(address.address())->sin_addr, 4);
  }
}

}  // namespace

std::expected<LoopbackPeer, NetError> loopbackPeer(const SocketAddress& local, const SocketAddress& remote) {
  const std::string where = remote.text();
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::unexpected(NetError::fromErrno("sock_diag", where, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The kernel answers at once; the bound only guards against a netlink that never does.
  timeval bound{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  auto& request = message.request;
  request.sdiag_family = static_cast<__u8>(remote.family());
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  // The peer's socket: its own address is our remote one, its peer our local one.
  request.id.idiag_sport = htons(remote.port());
  request.id.idiag_dport = htons(local.port());
  copyHost(remote, request.id.idiag_src);
  copyHost(local, request.id.idiag_dst);
  request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::unexpected(NetError::fromErrno("sock_diag", where, errno));
  }
  alignas(nlmsghdr) char answer[8192];
  const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
  if (got < 0) return std::unexpected(NetError::fromErrno("sock_diag", where, errno));
  auto length = static_cast<unsigned>(got);
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      return std::unexpected(NetError::fromErrno("sock_diag", where, error->error ? -error->error : ENOENT));
    }
    if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      return LoopbackPeer{static_cast<uid_t>(found->idiag_uid), found->idiag_inode};
    }
  }
  return std::unexpected(NetError::fromErrno("sock_diag", where, ENOENT));
}

}  // namespace tamsel::platform::net
