#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/cast/cast_http_request.h"
#include "player/cast/cast_http_server.h"

namespace tamsel::player {
namespace {

const std::string cap(64, 'a');

std::string get(std::string target, std::string headers = "Host: x\r\n", std::string method = "GET",
                std::string version = "HTTP/1.1") {
  std::string head = method + " " + target + " " + version + "\r\n" + headers;
  if (!head.empty() && head.ends_with("\r\n")) head.resize(head.size() - 2);
  return head;
}

TEST(CastNames, SegmentAndSubtitleNamesAreCanonicalDecimals) {
  EXPECT_EQ(segmentIndex("segment-0.m4s", "m4s"), 0);
  EXPECT_EQ(segmentIndex("segment-12.ts", "ts"), 12);
  EXPECT_EQ(subtitleIndex("subtitle-3.vtt"), 3);
  EXPECT_EQ(segmentIndex("segment-9223372036854775807.ts", "ts"), 9223372036854775807LL);
  for (const char* name : {"segment-01.ts", "segment-.ts", "segment-1.mp4", "segment-+1.ts", "segment-9223372036854775808.ts"}) {
    EXPECT_FALSE(validAirPlayName(name)) << name;
  }
  EXPECT_FALSE(segmentIndex("segment-1.mp4", "mp4"));
  EXPECT_FALSE(validAirPlayName("subtitle-1.srt"));
  EXPECT_FALSE(validAirPlayName("segment-" + std::string(53, '1') + ".ts"));  // 65 bytes
  EXPECT_FALSE(subtitleIndex("subtitle-" + std::string(20, '1') + ".vtt"));   // 33 bytes
  for (const char* name : {"index.m3u8", "media.m3u8", "init.mp4", "subtitles.m3u8"}) EXPECT_TRUE(validAirPlayName(name));
}

TEST(CastRequest, HeadChecksGiveTheirStatuses) {
  struct Case {
    std::string head;
    int status;  // 0: accepted
    bool headMethod;
  };
  const std::string path = "/" + cap + "/index.m3u8";
  const std::vector<Case> cases = {
      {get(path), 0, false},
      {get(path, "Host: x\r\nContent-Length: 0\r\n"), 0, false},
      {get(path, "Host: x\r\n", "HEAD"), 0, true},
      {get(path, ""), 400, false},
      {get(path, "Host:   \r\n"), 400, false},
      {get(path, "Host: x\r\nTransfer-Encoding: chunked\r\n"), 400, false},
      {get(path, "Host: x\r\nExpect: 100-continue\r\n"), 400, false},
      {get(path, "Host: x\r\nContent-Length: 5\r\n"), 400, false},
      {get(path, "Host: x\r\n", "GET", "HTTP/1.0"), 400, false},
      {"GET  " + path + " HTTP/1.1\r\nHost: x", 400, false},
      {get(path, "Host: x\r\nX: \x80\r\n"), 400, false},
      {get(path, "Host: x\r\n", "POST"), 405, false},
      {get(path, "Host: x\r\n", "POST", "HTTP/1.0"), 400, false},
      {get(path, "Host : x\r\n"), 400, false},
      {get(path, "Host: x\r\nhOST: y\r\n"), 400, false},
      {get(path, "Host: x\r\nnocolon\r\n"), 400, false},
      {get(path, "Host: x\r\nnocolon\r\n", "HEAD"), 400, true},
      {get("/" + std::string(64, 'b') + "/index.m3u8"), 404, false},
      {get("/" + cap + "/x/index.m3u8"), 404, false},
      {get("/" + cap + "/index%2em3u8"), 404, false},
      {get("/" + cap + "/index.m3u8?x=1"), 404, false},
      {get("/" + cap + "/movie.mp4", "Host: x\r\n", "HEAD"), 404, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const auto parsed = parseAirPlayRequest(c.head, cap);
    if (c.status == 0) {
      ASSERT_TRUE(std::holds_alternative<HttpAccepted>(parsed));
      EXPECT_EQ(std::get<HttpAccepted>(parsed).name, "index.m3u8");
      EXPECT_EQ(std::get<HttpAccepted>(parsed).head, c.headMethod);
    } else {
      ASSERT_TRUE(std::holds_alternative<HttpRefusal>(parsed));
      EXPECT_EQ(std::get<HttpRefusal>(parsed).status, c.status);
      EXPECT_EQ(std::get<HttpRefusal>(parsed).head, c.headMethod);
    }
  }
  EXPECT_EQ(std::get<HttpRefusal>(parseAirPlayRequest(get(path, "Host: x\r\n", "PUT"), cap)).extra,
            "Allow: GET, HEAD\r\n");
  EXPECT_EQ(std::get<HttpAccepted>(parseAirPlayRequest(get(path, "Host: x\r\nRange:  bytes=1-2 \r\n"), cap)).range,
            "bytes=1-2");
}

TEST(CastRequest, SingleByteRangesOnly) {
  struct Case {
    const char* value;
    std::int64_t count;
    std::optional<ByteRange> range;
  };
  for (const Case& c : std::vector<Case>{{"bytes=0-", 10, ByteRange{0, 9}},
                                         {"bytes=-100", 50, ByteRange{0, 49}},
                                         {"bytes=-10", 50, ByteRange{40, 49}},
                                         {"bytes=2-4", 50, ByteRange{2, 4}},
                                         {"bytes=2-400", 50, ByteRange{2, 49}},
                                         {"bytes=10-5", 50, std::nullopt},
                                         {"bytes=-0", 50, std::nullopt},
                                         {"bytes=50-", 50, std::nullopt},
                                         {"bytes=0-1,3-4", 50, std::nullopt},
                                         {"Bytes=0-1", 50, std::nullopt},
                                         {"bytes= 1-2", 50, std::nullopt},
                                         {"bytes=0-", 0, std::nullopt}}) {
    EXPECT_EQ(byteRange(c.value, c.count), c.range) << c.value << " of " << c.count;
  }
}

TEST(CastResponse, HeadLinesInOrder) {
  EXPECT_EQ(responseHead(416, "text/plain", 22, "Content-Range: bytes */50\r\n"),
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n"
            "Connection: close\r\nCache-Control: no-store\r\nContent-Range: bytes */50\r\n\r\n");
  EXPECT_EQ(reasonPhrase(500), "Internal Server Error");
  EXPECT_TRUE(servedContentType("text/vtt"));
  EXPECT_FALSE(servedContentType("text/html"));
}

TEST(CastLanAddress, PrefersTheFirstEthernetInterfaceByName) {
  const auto wired = [](std::string name, std::optional<std::string> ipv4, bool link = false) {
    return InterfaceAddress{name, true, true, false, false, std::move(ipv4), link};
  };
  std::vector<InterfaceAddress> machine = {wired("eth2", "192.168.1.2"), wired("eth2", std::nullopt, true),
                                           wired("eth10", "10.0.0.10"), wired("eth10", std::nullopt, true),
                                           wired("tun0", "10.8.0.1")};
  EXPECT_EQ(chooseLanIPv4(machine), "10.0.0.10");  // "eth10" sorts before "eth2"
  machine[2].running = false;
  machine[3].running = false;
  EXPECT_EQ(chooseLanIPv4(machine), "192.168.1.2");
  const std::vector<InterfaceAddress> linkLocal = {wired("eth0", "169.254.3.4"), wired("eth0", std::nullopt, true),
                                                   wired("lo", "127.0.0.1", true)};
  EXPECT_FALSE(chooseLanIPv4(linkLocal));
  const std::vector<InterfaceAddress> noLink = {wired("eth0", "192.168.1.20")};
  EXPECT_FALSE(chooseLanIPv4(noLink));
}

}  // namespace
}  // namespace tamsel::player
