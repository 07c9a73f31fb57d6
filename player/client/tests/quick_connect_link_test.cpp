#include "player/client/quick_connect_link.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsel::player {
namespace {

const std::string site = "https://" + std::string(QuickConnectLink::host()) + "/tv";

TEST(QuickConnectLink, WrittenLinksReadBackEqual) {
  const QuickConnectLink bare{.server = "http://192.168.1.20:8096", .code = "123456"};
  EXPECT_EQ(bare.url(), site + "#s=http://192.168.1.20:8096&c=123456");
  const QuickConnectLink full{.server = "https://media.lan/jellyfin?x=1",
                              .serverId = "abc&def=",
                              .serverName = "Den + Attic 100%",
                              .code = "654321"};
  EXPECT_EQ(full.url(), site + "#s=https://media.lan/jellyfin?x=1&i=abc%26def=&n=Den%20%2B%20Attic%20100%25&c=654321");
  for (const auto& link :
       {bare, full, QuickConnectLink{.server = "http://h", .serverId = "", .serverName = "", .code = "1"}}) {
    SCOPED_TRACE(link.url());
    EXPECT_EQ(QuickConnectLink::fromURL(link.url()), link);
  }
}

TEST(QuickConnectLink, OnlyOurLinksWithAServerAndACodeRead) {
  const std::string host(QuickConnectLink::host());
  std::string upper = host;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> refused{
      "https://elsewhere.example/tv#s=http://h&c=1",
      "https://" + upper + "/tv#s=http://h&c=1",
      "http://" + host + "/tv#s=http://h&c=1",
      "ftp://" + host + "/tv#s=http://h&c=1",
      "https://" + host + "/tvx",
      "https://" + host + "/join#s=http://h&c=1",
      site,
      site + "#",
      site + "#s=http://h",
      site + "#s=http://h&c=",
      site + "#c=1",
      site + "#s=not a url&c=1",
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    EXPECT_EQ(QuickConnectLink::fromURL(url), std::nullopt);
  }
  const auto twice = QuickConnectLink::fromURL(site + "/join#s=http://h&c=first&c=second&n=&x=y");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->code, "first");
  EXPECT_EQ(twice->serverName, "");
  EXPECT_EQ(twice->serverId, std::nullopt);
  // Another tool's "+" for a space reads as a plus sign.
  EXPECT_EQ(QuickConnectLink::fromURL(site + "#s=http://h&n=Den+Attic&c=1")->serverName, "Den+Attic");
}

}  // namespace
}  // namespace tamsel::player
