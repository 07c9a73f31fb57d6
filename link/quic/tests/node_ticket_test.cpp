#include "link/quic/node_ticket.h"

#include <gtest/gtest.h>

#include "link/quic/ed25519_point.h"
#include "link/transport/ticket.h"

namespace tamsel::link::quic {
namespace {

// RFC 8032's first test key, and its base32 form.
const std::string hexId = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string base32Id = "25NJQAMCWEFLPVKL73J4SZAHHIHOC4XT3KTCGJNPAINGR5YHKENA";

std::string littleEndianHex(unsigned low, bool sign) {
  std::string text(64, '0');
  text[0] = "0123456789abcdef"[low >> 4];
  text[1] = "0123456789abcdef"[low & 15];
  if (sign) text[62] = '8';
  return text;
}

TEST(NodeTicketTest, ParsesIdsInBothForms) {
  std::string lowerBase32 = base32Id;
  for (char& c : lowerBase32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& text : {"tamsellink:" + hexId, "tamsellink:" + hexId + "?", " \ntamsellink:" + base32Id + "\n ",
                                  "tamsellink:" + lowerBase32 + "?&&", "tamsellink:" + hexId + "?&"}) {
    const auto ticket = parseTicket(text);
    ASSERT_TRUE(ticket) << text << ": " << ticket.error();
    EXPECT_EQ(ticket->id.hex(), hexId);
    EXPECT_TRUE(ticket->relays.empty() && ticket->addrs.empty());
  }
}

TEST(NodeTicketTest, ReportsTheFirstFault) {
  std::string upper = hexId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string good = "tamsellink:" + hexId;
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "ticket does not start with tamsellink:"},
      {"tamsellink", "ticket does not start with tamsellink:"},
      {"TAMSELLINK:" + hexId, "ticket does not start with tamsellink:"},
      {"tamsellink:" + upper, "bad endpoint id: invalid hexadecimal digit"},
      {"tamsellink:" + hexId.substr(2), "bad endpoint id: invalid length 62"},
      {"tamsellink:" + base32Id.substr(0, 51) + "1", "bad endpoint id: invalid base32 symbol"},
      {"tamsellink:" + base32Id.substr(0, 51) + "B", "bad endpoint id: non-zero trailing bits"},
      {"tamsellink:" + littleEndianHex(2, false), "bad endpoint id: not a point on the Ed25519 curve"},
      {good + "?x=1", "unknown ticket field \"x\""},
      {good + "?=1", "unknown ticket field \"\""},
      {good + "?a%22%0A=1", "unknown ticket field \"a\\\"\\n\""},
      {good + "?addr", "bad direct address: invalid socket address syntax"},
      {good + "?addr=host.local%3A1", "bad direct address: invalid socket address syntax"},
      {good + "?addr=1.2.3.4%3A1&relay=nothing", "bad relay url: relative URL without a base"},
      {good + "?relay=https%3A%2F%2F%2Fpath", "bad relay url: empty host"},
      {good + "?relay=https%3A%2F%2Fr.example%3A99999", "bad relay url: invalid port number"},
      {good + "?relay=https%3A%2F%2Fr+example", "bad relay url: invalid character in URL"},
      {good + "?x=1&addr", "unknown ticket field \"x\""},
  };
  for (const auto& c : cases) {
    const auto ticket = parseTicket(c.text);
    ASSERT_FALSE(ticket) << c.text;
    EXPECT_EQ(ticket.error(), c.error) << c.text;
  }
}

TEST(NodeTicketTest, CurvePointCheck) {
  EXPECT_TRUE(isEd25519Point(EndpointID::fromHex(hexId)->bytes()));
  for (const auto& [low, sign, valid] : {std::tuple{3u, false, true}, {3u, true, true}, {1u, false, true},
                                         {1u, true, false}, {2u, false, false}, {7u, false, false}}) {
    EXPECT_EQ(isEd25519Point(EndpointID::fromHex(littleEndianHex(low, sign))->bytes()), valid) << low << sign;
  }
  // y = p = 2^255 - 19 is not reduced
  EXPECT_FALSE(isEd25519Point(EndpointID::fromHex("ed" + std::string(60, 'f') + "7f")->bytes()));
}

TEST(NodeTicketTest, ReadsRelaysAndAddressesInOrder) {
  const auto ticket = parseTicket("tamsellink:" + hexId +
                                  "?relay=HTTPS%3A%2F%2Frelay.example%2F&addr=192.168.1.20%3A39673"
                                  "&addr=%5Bfd12%3A%3A1%5D%3A1");
  ASSERT_TRUE(ticket) << ticket.error();
  EXPECT_EQ(ticket->relays, std::vector<std::string>{"https://relay.example/"});
  ASSERT_EQ(ticket->addrs.size(), 2u);
  EXPECT_EQ(ticket->addrs[0].text(), "192.168.1.20:39673");
  EXPECT_EQ(ticket->addrs[1].text(), "[fd12::1]:1");
}

// What either side renders, the other reads to the same id, relays and addresses.
TEST(NodeTicketTest, BothGrammarsReadEachOthersTickets) {
  const NodeTicket plain{*EndpointID::fromHex(hexId), {"https://relay.example/a?c=d&e+f"},
                         {*platform::net::SocketAddress::parse("192.168.1.20:39673"),
                          *platform::net::SocketAddress::parse("[fd12::1]:1")}};
  EXPECT_EQ(renderTicket(plain), "tamsellink:" + hexId +
                                     "?relay=https%3A%2F%2Frelay.example%2Fa%3Fc%3Dd%26e%2Bf"
                                     "&addr=192.168.1.20%3A39673&addr=%5Bfd12%3A%3A1%5D%3A1");
  const auto appTicket = TamselLinkTicket::parse(renderTicket(plain));
  ASSERT_TRUE(appTicket);
  EXPECT_EQ(appTicket->id().hex(), hexId);
  EXPECT_EQ(appTicket->relays(), plain.relays);
  EXPECT_EQ(appTicket->addrs(), (std::vector<std::string>{"192.168.1.20:39673", "[fd12::1]:1"}));

  const auto back = parseTicket(appTicket->text());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->id, plain.id);
  EXPECT_EQ(back->relays, plain.relays);
  EXPECT_EQ(back->addrs, plain.addrs);
  EXPECT_EQ(renderTicket({plain.id, {}, {}}), "tamsellink:" + hexId);
}

}  // namespace
}  // namespace tamsel::link::quic
