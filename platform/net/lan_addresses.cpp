#include "platform/net/lan_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace tamsel::platform::net {

std::vector<SocketAddress> lanAddresses(std::uint16_t port) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return {};
  std::vector<SocketAddress> v4;
  std::vector<SocketAddress> v6;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    auto address = SocketAddress::fromSystem(entry->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    if (!address) continue;
    // getifaddrs already gives a link-local address the index of its interface as scope.
    (family == AF_INET ? v4 : v6).push_back(address->withPort(port));
  }
  freeifaddrs(interfaces);
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

}  // namespace tamsel::platform::net
