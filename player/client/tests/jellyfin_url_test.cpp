#include "player/client/jellyfin_url.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/client/jellyfin_error.h"
#include "player/client/jellyfin_identity.h"
#include "player/client/text_repair.h"

namespace tamsel::player {
namespace {

TEST(JellyfinURL, TypedAddressesBecomeBaseAddresses) {
  struct Case {
    std::string typed;
    std::optional<std::string> server;
  };
  const std::vector<Case> cases = {
      {"  media.local:8096/ \n", "https://media.local:8096"},
      {"media.local:8096/web/index.html", "https://media.local:8096"},
      {"media.local:8096/WEB", "https://media.local:8096"},
      {"media.local/web/", "https://media.local"},
      {"media.local/jellyfin/web/", "https://media.local/jellyfin"},
      {"media.local/webapp/web", "https://media.local/webapp/web"},
      {"media.local/website", "https://media.local/website"},
      {"media.local/jellyfin?x=1#top", "https://media.local/jellyfin"},
      {"media.local///", "https://media.local"},
      {"http://192.168.1.20", "http://192.168.1.20"},
      {"http://[fe80::1]:8096/", "http://[fe80::1]:8096"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://", std::nullopt},
      {"https:///jellyfin", std::nullopt},
      {"media local", std::nullopt},
      {"media.local:99999", std::nullopt},
      {"1http://media.local", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serverURL(c.typed), c.server) << "typed: \"" << c.typed << "\"";
}

TEST(JellyfinURL, RequestURLsKeepTheBasePathAndSortTheQuery) {
  EXPECT_EQ(requestURL("https://h:8096/jellyfin", "/System/Ping", {}), "https://h:8096/jellyfin/System/Ping");
  EXPECT_EQ(requestURL("https://h:8096", "/System/Ping", {}), "https://h:8096/System/Ping");
  EXPECT_EQ(requestURL("https://h", "/Items", {{"limit", "5"}, {"Fields", "Overview"}}), "https://h/Items?Fields=Overview&limit=5");
  EXPECT_EQ(requestURL("https://h", "/Search/Hints", {{"searchTerm", "a b+c&d=e"}, {"x=y", "1"}}),
            "https://h/Search/Hints?searchTerm=a%20b+c%26d=e&x%3Dy=1");
  EXPECT_EQ(requestURL("https://h", "/Items/a b?#", {}), "https://h/Items/a%20b%3F%23");
  EXPECT_EQ(requestURL("https://h", "/Items", {{"name", "Zoë"}}), "https://h/Items?name=Zo%C3%AB");
  EXPECT_EQ(loggableURL("https://user:pw@h/Videos/x/master.m3u8?api_key=secret"), "https://h/Videos/x/master.m3u8");
  EXPECT_EQ(loggableURL("https://media.example/Users/@me/list.m3u8"), "https://media.example/Users/@me/list.m3u8");
  EXPECT_EQ(loggableURL("https://me@media.example:8920/Users/@me/list.m3u8?api_key=k#t"),
            "https://media.example:8920/Users/@me/list.m3u8");
  EXPECT_EQ(loggableURL("http://[::1]:8096/a?api_key=k"), "http://[::1]:8096/a");
  EXPECT_EQ(loggableURL("not a url?api_key=secret"), "(not a URL)");
}

// An id from the server goes into a path as one segment: it can neither add segments nor climb out of
// its own, and requestURL passes the segment's escapes on unchanged (a lone "%" is still encoded).
TEST(JellyfinURL, PathSegmentsCannotChangeThePath) {
  EXPECT_EQ(pathSegment("0f3a-9B_c~"), "0f3a-9B_c~");
  EXPECT_EQ(pathSegment("../../Users/x?y#z"), "..%2F..%2FUsers%2Fx%3Fy%23z");
  EXPECT_EQ(pathSegment("..."), "...");
  EXPECT_EQ(pathSegment("Stream.vtt"), "Stream.vtt");
  EXPECT_EQ(pathSegment("a b%41é"), "a%20b%2541%C3%A9");
  EXPECT_EQ(requestURL("https://h", "/Videos/" + pathSegment("../Users") + "/Trickplay", {}),
            "https://h/Videos/..%2FUsers/Trickplay");
  EXPECT_EQ(requestURL("https://h", "/Items/100%/x%4", {}), "https://h/Items/100%25/x%254");
  EXPECT_EQ(requestURL("https://h", requestPath({"Items", "..", "Images", "."}), {}), "https://h/Items/%2E%2E/Images/%2E");
  EXPECT_EQ(requestPath({"Videos", "a/b", "Subtitles", "3"}), "/Videos/a%2Fb/Subtitles/3");
}

TEST(JellyfinIdentity, HeaderTextAndStoredForm) {
  const JellyfinIdentity identity{"Tamsel", "Desk \"7\", upstairs", "dev-1", "1.2"};
  EXPECT_EQ(identity.header(std::nullopt),
            R"(MediaBrowser Client="Tamsel", Device="Desk "7", upstairs", DeviceId="dev-1", Version="1.2")");
  EXPECT_EQ(identity.header("tok"),
            R"(MediaBrowser Client="Tamsel", Device="Desk "7", upstairs", DeviceId="dev-1", Version="1.2", Token="tok")");
  EXPECT_TRUE(identity.header("").ends_with(R"(, Token="")"));

  auto stored = JellyfinIdentity::fromJSONText(identity.jsonText());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->device, identity.device);
  EXPECT_TRUE(JellyfinIdentity::fromJSONText(R"({"client":"a","device":"b","deviceId":"c","version":"d","extra":1})"));
  EXPECT_FALSE(JellyfinIdentity::fromJSONText(R"({"client":"a","device":"b","version":"d"})"));
  EXPECT_FALSE(JellyfinIdentity::fromJSONText(R"({"Client":"a","Device":"b","DeviceId":"c","Version":"d"})"));
}

TEST(JellyfinError, DescriptionsCarryAtMost300Characters) {
  auto status = [](std::string body) {
    return JellyfinError{JellyfinError::Status{401, "POST /Users/AuthenticateByName", std::move(body)}}.description();
  };
  const std::string prefix = "HTTP 401 for POST /Users/AuthenticateByName: ";
  EXPECT_EQ(status(std::string(1000, 'x')), prefix + std::string(300, 'x'));
  EXPECT_EQ(status("twelve chars"), prefix + "twelve chars");
  EXPECT_EQ(status(""), prefix);
  // A flag is two code points and one character: 300 of them stay whole.
  std::string flags;
  for (int i = 0; i < 301; ++i) flags += "\U0001F1EB\U0001F1F7";
  EXPECT_EQ(status(flags), prefix + flags.substr(0, 300 * 8));
  EXPECT_EQ(JellyfinError{JellyfinError::NotHTTP{"/System/Ping"}}.description(), "not an HTTP response for /System/Ping");
  const std::uint8_t invalid[] = {'o', 'k', 0xff, '!'};
  EXPECT_EQ(textReplacingInvalidUTF8(invalid), "ok\uFFFD!");
}

}  // namespace
}  // namespace tamsel::player
