#include "link/transport/ticket.h"

#include <gtest/gtest.h>

namespace tamsel::link {
namespace {

const std::string hexId = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

TEST(TamselLinkTicketTest, ParsesBareIdsAnyCaseAndTrimmed) {
  std::string upper = hexId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& text : {"tamsellink:" + hexId, "tamsellink:" + hexId + "?", "tamsellink:" + upper,
                                  " \n tamsellink:" + hexId + "\n\t "}) {
    const auto ticket = TamselLinkTicket::parse(text);
    ASSERT_TRUE(ticket) << text;
    EXPECT_EQ(ticket->id().hex(), hexId);
    EXPECT_TRUE(ticket->relays().empty());
    EXPECT_TRUE(ticket->addrs().empty());
  }
}

TEST(TamselLinkTicketTest, RefusesWhatIsNoTicket) {
  for (const std::string& text : std::vector<std::string>{"", "tamsellink:", "tamsel:" + hexId, "tamsellink:" + hexId.substr(1),
                                  "tamsellink:" + hexId + "?addr=a b", hexId,
                                  // the library's base32 form is not read here
                                  "tamsellink:HVABPQ7IIOEVVEVXBKTU2G36XSOJQLGPF3CJNDGAZVK7CKXUMYGA"}) {
    EXPECT_FALSE(TamselLinkTicket::parse(text)) << text;
  }
}

TEST(TamselLinkTicketTest, ReadsPairsInOrderAndPassesOverOthers) {
  const auto ticket = TamselLinkTicket::parse("tamsellink:" + hexId +
                                              "?relay=https%3A%2F%2Frelay.example%2F&addr=192.168.1.20%3A39673"
                                              "&x=1&addr&relay&addr=%5Bfd12%3A%3A1%5D%3A39673&&addr=1+2");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->relays(), std::vector<std::string>{"https://relay.example/"});
  EXPECT_EQ(ticket->addrs(), (std::vector<std::string>{"192.168.1.20:39673", "[fd12::1]:39673", "1+2"}));
}

TEST(TamselLinkTicketTest, RendersRelaysThenAddrsAndReadsThemBack) {
  const TamselLinkTicket ticket(*EndpointID::fromHex(hexId), {"https://relay.example/a?b=c&d+e"},
                                {"[fe80::1%eth0]:1", "10.0.0.2:39673"});
  const std::string text = ticket.text();
  EXPECT_EQ(text, "tamsellink:" + hexId +
                      "?relay=https://relay.example/a?b%3Dc%26d%2Be&addr=%5Bfe80::1%25eth0%5D:1&addr=10.0.0.2:39673");
  EXPECT_EQ(TamselLinkTicket::parse(text), ticket);
  EXPECT_EQ(TamselLinkTicket(ticket.id(), {}, {}).text(), "tamsellink:" + hexId);
}

TEST(TamselLinkTicketTest, IsLANByPrivateRanges) {
  for (const char* lan : {"10.1.2.3:39673", "172.16.0.1:1", "172.31.255.255:1", "192.168.0.5:1", "169.254.3.4:1",
                          "[fd12::1]:1", "[FE80::1]:1", "[fc00::1", "10.0.0.1"}) {
    EXPECT_TRUE(TamselLinkTicket::isLAN(lan)) << lan;
  }
  for (const char* other : {"172.32.0.1:1", "172.15.0.1:1", "192.169.0.1:1", "127.0.0.1:1", "8.8.8.8:53",
                            "[2001:db8::1]:1", "[::1]:1", "10.0.0:1", "host.local:1", "", "10.a.0.1:1"}) {
    EXPECT_FALSE(TamselLinkTicket::isLAN(other)) << other;
  }
}

TEST(TamselLinkTicketTest, LanAddrsAndAddingKeepOrder) {
  const TamselLinkTicket ticket(*EndpointID::fromHex(hexId), {"r"}, {"A", "B"});
  const TamselLinkTicket added = ticket.adding({"B", "C"});
  EXPECT_EQ(added.addrs(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(added.relays(), ticket.relays());
  const TamselLinkTicket mixed(ticket.id(), {}, {"8.8.8.8:1", "192.168.1.2:1", "[fd00::2]:3"});
  EXPECT_EQ(mixed.lanAddrs(), (std::vector<std::string>{"192.168.1.2:1", "[fd00::2]:3"}));
}

}  // namespace
}  // namespace tamsel::link
