#include "platform/net/socket_address.h"

#include <gtest/gtest.h>

namespace tamsel::platform::net {
namespace {

TEST(SocketAddressTest, SourceGroupsAreAnIPv4HostOrAnIPv6Slash64) {
  for (const auto& [text, group] : {std::pair{"127.0.0.2:5000", "127.0.0.2"},
                                    {"[2001:db8:1:2:aaaa:bbbb:cccc:dddd]:443", "2001:db8:1:2::/64"},
                                    {"[2001:db8:1:2::1]:443", "2001:db8:1:2::/64"},
                                    {"[2001:db8:1:3::1]:443", "2001:db8:1:3::/64"},
                                    {"[::ffff:192.0.2.7]:80", "192.0.2.7"},
                                    {"[::1]:80", "::/64"}}) {
    auto address = SocketAddress::parse(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(address->sourceGroup(), group) << text;
  }
}

}  // namespace
}  // namespace tamsel::platform::net
