// LAN discovery against a real avahi-daemon (the discovery lane, label netns): the Mac's
// advertisement is browsed back with its id and addresses, then lost once it stops.
#include "link/transport/link_bonjour.h"
#include "link/transport/tests/log_lines.h"

#include <gtest/gtest.h>

#include "platform/net/service_discovery_avahi.h"
#include "platform/net/tests/avahi_lane.h"

namespace tamsel::link {
namespace {

using platform::net::AvahiLane;

class LinkBonjourLane : public AvahiLane {};

TEST_F(LinkBonjourLane, TheMacsAdvertisementIsBrowsedBackAndLost) {
  const EndpointID id = *EndpointID::fromHex(std::string(64, 'c'));
  auto discovery = std::make_shared<platform::net::AvahiServiceDiscovery>();
  testing::LogLines log;
  TamselLinkBrowser browser(discovery, log.sink());
  browser.start();
  TamselLinkAdvertiser advertiser(discovery, log.sink());
  advertiser.advertise("Tamsel Lane Mac", id, {"10.77.0.1:39673", "10.77.0.2:39673"});
  EXPECT_TRUE(log.waitFor("DISCOVER bonjour advertising name=Tamsel Lane Mac id=cccccccccc addrs=10.77.0.1:39673,10.77.0.2:39673"));
  EXPECT_TRUE(log.waitFor("DISCOVER bonjour browser ready"));
  ASSERT_TRUE(log.waitFor("DISCOVER bonjour found name=Tamsel Lane Mac id=cccccccccc addrs=10.77.0.1:39673,10.77.0.2:39673"));
  EXPECT_EQ(browser.lookup(id)->addrs, (std::vector<std::string>{"10.77.0.1:39673", "10.77.0.2:39673"}));

  advertiser.stop();
  EXPECT_TRUE(log.waitFor("DISCOVER bonjour lost id=cccccccccc"));
  browser.stop();
}

}  // namespace
}  // namespace tamsel::link
