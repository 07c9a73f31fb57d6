#pragma once
// Who holds the other end of a TCP connection on this machine: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag) asked, in one request, for the socket whose own address is the
// connection's remote one and whose peer is its local one. A loopback server refuses other users'
// programs with it at accept, as a Unix socket's peer check does.
#include <sys/types.h>

#include <cstdint>
#include <expected>

#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"

namespace tamsel::platform::net {

struct LoopbackPeer {
  uid_t uid = 0;            // the user that opened the peer's socket
  std::uint64_t inode = 0;  // the peer socket's inode ("socket:[N]" in its process's descriptors)
};

// Fails with step "sock_diag" (ENOENT when no such socket is on this machine).
std::expected<LoopbackPeer, NetError> loopbackPeer(const SocketAddress& local, const SocketAddress& remote);

}  // namespace tamsel::platform::net
