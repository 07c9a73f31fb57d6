// LAN discovery: the TXT record as bytes, its parse, and the advertiser and browser against the
// in-memory discovery network.
#include "link/transport/link_bonjour.h"
#include "link/transport/tests/log_lines.h"

#include <gtest/gtest.h>


#include "platform/net/service_discovery_memory.h"

namespace tamsel::link {
namespace {

using platform::net::ServiceNetwork;
using platform::net::TxtRecord;

const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
EndpointID idOf(const std::string& hex) { return *EndpointID::fromHex(hex); }

TxtRecord bytesOf(const std::vector<std::string>& entries) {
  TxtRecord record;
  for (const auto& entry : entries) {
    record.push_back(static_cast<std::uint8_t>(entry.size()));
    record.insert(record.end(), entry.begin(), entry.end());
  }
  return record;
}

TEST(LinkBonjourTest, TxtBytesAreSortedEntriesWithTheirLengths) {
  const EndpointID id = idOf(hex64);
  const std::string longAddr = "[" + std::string(300, 'f') + "]:1";
  struct Case {
    std::vector<std::string> addrs;
    std::vector<std::string> entries;  // what the record holds, in order
  };
  const std::vector<Case> cases = {
      {{}, {"id=" + hex64, "v=3"}},
      {{"192.168.1.20:39673"}, {"a0=192.168.1.20:39673", "id=" + hex64, "v=3"}},
      {{"a:1", "b:2", "c:3", "d:4", "e:5", "f:6"}, {"a0=a:1", "a1=b:2", "a2=c:3", "a3=d:4", "id=" + hex64, "v=3"}},
      {{longAddr}, {("a0=" + longAddr).substr(0, 255), "id=" + hex64, "v=3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TamselLinkBonjour::encode(TamselLinkBonjour::txt(id, c.addrs)), bytesOf(c.entries)) << c.addrs.size();
  }
  const TxtRecord one = TamselLinkBonjour::encode(TamselLinkBonjour::txt(id, {"192.168.1.20:39673"}));
  EXPECT_EQ(one[0], 21);
  EXPECT_EQ(one[22], 67);
  EXPECT_EQ(one[22 + 68], 3);
}

TEST(LinkBonjourTest, ParseNeedsAValidIdAndTakesTheAddressesInOrder) {
  using Txt = TamselLinkBonjour::Txt;
  using Advertised = TamselLinkBonjour::Advertised;
  const std::vector<std::pair<Txt, std::optional<Advertised>>> cases = {
      {{{"id", hex64}, {"v", "3"}}, Advertised{idOf(hex64), {}}},
      {{{"id", hex64}, {"a2", "c:3"}, {"a0", "a:1"}, {"a4", "e:5"}, {"x", "y"}}, Advertised{idOf(hex64), {"a:1", "c:3"}}},
      {{{"v", "3"}, {"a0", "a:1"}}, std::nullopt},
      {{{"id", hex64.substr(1)}}, std::nullopt},
      {{{"id", ""}}, std::nullopt},
  };
  for (const auto& [txt, expected] : cases) EXPECT_EQ(TamselLinkBonjour::parse(txt), expected) << txt.size();

  // A received record: an entry without "=" is a key alone, and the first of a key wins.
  EXPECT_EQ(TamselLinkBonjour::decode(bytesOf({"id=" + hex64, "id=ff", "flag", "a0=x=y"})),
            (Txt{{"id", hex64}, {"flag", ""}, {"a0", "x=y"}}));
  EXPECT_EQ(TamselLinkBonjour::decode({5, 'a'}), std::nullopt);
}

TEST(LinkBonjourTest, ThePortIsTheFirstAddresssLastPiece) {
  const std::vector<std::pair<std::vector<std::string>, std::uint16_t>> cases = {
      {{"192.168.1.20:39673", "10.0.0.1:1"}, 39673},
      {{"[fe80::1]:4433"}, 4433},
      {{"host:"}, 0},  // the empty piece is dropped: "host" is no number
      {{"10.0.0.1:70000"}, 0},
      {{"10.0.0.1"}, 0},
      {{}, 0},
  };
  for (const auto& [addrs, port] : cases) EXPECT_EQ(TamselLinkBonjour::port(addrs), port) << ::testing::PrintToString(addrs);
}

TEST(LinkBonjourTest, TheAdvertiserRegistersReplacesAndWithdraws) {
  auto network = ServiceNetwork::make();
  auto discovery = std::make_shared<platform::net::MemoryServiceDiscovery>(network);
  testing::LogLines log;
  const std::string type(TamselLinkBonjour::serviceType);
  const std::vector<std::string> six{"10.0.0.2:39673", "b:2", "c:3", "d:4", "e:5", "f:6"};
  {
    TamselLinkAdvertiser advertiser(discovery, log.sink());
    advertiser.advertise("Studio Mac", idOf(hex64), six);
    advertiser.flush();
    auto services = network->services(type);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].name, "Studio Mac");
    EXPECT_EQ(services[0].txt, TamselLinkBonjour::encode(TamselLinkBonjour::txt(idOf(hex64), six)));
    EXPECT_EQ(log.take(), std::vector<std::string>{"DISCOVER bonjour advertising name=Studio Mac id=0011223344 "
                                                   "addrs=10.0.0.2:39673,b:2,c:3,d:4,e:5,f:6"});

    // The same arguments again: withdrawn and registered anew (a taken name would refuse it).
    advertiser.advertise("Studio Mac", idOf(hex64), six);
    advertiser.advertise("Studio Mac", idOf(hex64), {});
    advertiser.flush();
    services = network->services(type);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].txt, TamselLinkBonjour::encode(TamselLinkBonjour::txt(idOf(hex64), {})));
    EXPECT_EQ(log.take().size(), 2u);

    advertiser.stop();
    advertiser.flush();
    EXPECT_TRUE(network->services(type).empty());

    // Another advertiser holding the name: ours fails with the backend's number.
    platform::net::MemoryServiceDiscovery other(network);
    auto taken = other.advertise({"Studio Mac", type, 1, {}});
    ASSERT_TRUE(taken);
    advertiser.advertise("Studio Mac", idOf(hex64), {});
    advertiser.flush();
    EXPECT_EQ(log.take(), std::vector<std::string>{"DISCOVER bonjour advertise failed err=" + std::to_string(EEXIST)});
    taken->reset();
    advertiser.advertise("Studio Mac", idOf(hex64), {});
  }
  // Destroying the advertiser ran what was queued, then withdrew it.
  EXPECT_TRUE(network->services(type).empty());
}

TEST(LinkBonjourTest, TheBrowserLogsFoundChangedAndLost) {
  auto network = ServiceNetwork::make();
  auto discovery = std::make_shared<platform::net::MemoryServiceDiscovery>(network);
  testing::LogLines log;
  const auto seen = std::chrono::system_clock::time_point(std::chrono::hours(1));
  TamselLinkBrowser browser(discovery, log.sink(), [&] { return seen; });
  browser.start();
  browser.start();
  const std::string type(TamselLinkBonjour::serviceType);
  const std::string other = "ff" + hex64.substr(2);

  auto mac = discovery->advertise({"Desk", type, 39673, TamselLinkBonjour::encode(TamselLinkBonjour::txt(idOf(hex64), {"a:1"}))});
  ASSERT_TRUE(mac);
  // Ignored: no id, and a 63-digit id.
  auto noId = discovery->advertise({"NoId", type, 1, bytesOf({"v=3", "a0=x:1"})});
  auto shortId = discovery->advertise({"Short", type, 1, bytesOf({"id=" + hex64.substr(1)})});
  ASSERT_TRUE(noId && shortId);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"DISCOVER bonjour browser ready",
                                                   "DISCOVER bonjour found name=Desk id=0011223344 addrs=a:1"}));
  EXPECT_EQ(browser.lookup(idOf(hex64)), (TamselLinkBrowser::Found{"Desk", {"a:1"}, seen}));
  EXPECT_EQ(browser.all().size(), 1u);

  // The same advertisement again logs nothing; changed addresses log "found" again.
  ASSERT_TRUE((*mac)->replace({"Desk", type, 39673, TamselLinkBonjour::encode(TamselLinkBonjour::txt(idOf(hex64), {"a:1"}))}));
  auto second = discovery->advertise({"Attic", type, 1, TamselLinkBonjour::encode(TamselLinkBonjour::txt(idOf(other), {}))});
  ASSERT_TRUE(second);
  EXPECT_EQ(log.take(), std::vector<std::string>{"DISCOVER bonjour found name=Attic id=ff11223344 addrs="});
  ASSERT_TRUE((*mac)->replace({"Desk", type, 39673, TamselLinkBonjour::encode(TamselLinkBonjour::txt(idOf(hex64), {"b:2", "a:1"}))}));
  EXPECT_EQ(log.take(), std::vector<std::string>{"DISCOVER bonjour found name=Desk id=0011223344 addrs=b:2,a:1"});

  second->reset();
  EXPECT_EQ(log.take(), std::vector<std::string>{"DISCOVER bonjour lost id=ff11223344"});

  // Stopped: no more updates, and what was found stays.
  browser.stop();
  mac->reset();
  EXPECT_TRUE(log.take().empty());
  EXPECT_TRUE(browser.lookup(idOf(hex64)).has_value());
}

}  // namespace
}  // namespace tamsel::link
