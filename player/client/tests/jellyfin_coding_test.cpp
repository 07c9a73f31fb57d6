#include "player/client/jellyfin_coding.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "player/client/jellyfin_item.h"
#include "player/client/jellyfin_playback_info.h"
#include "player/client/jellyfin_ticks.h"
#include "player/client/jellyfin_user.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player {
namespace {

using JellyfinCoding::decode;
using JellyfinCoding::encode;

TEST(JellyfinCoding, KeysConvertOnTheirFirstCharacterOnly) {
  EXPECT_EQ(JellyfinCoding::writerKey("runTimeTicks").stringValue, "RunTimeTicks");
  EXPECT_EQ(JellyfinCoding::writerKey("id").stringValue, "Id");
  EXPECT_EQ(JellyfinCoding::writerKey("deliveryUrl").stringValue, "DeliveryUrl");
  EXPECT_EQ(JellyfinCoding::readerKey("ID").stringValue, "iD");
  EXPECT_EQ(JellyfinCoding::readerKey("").stringValue, "");
  EXPECT_EQ(JellyfinCoding::readerKey("\u00C9tat").stringValue, "\u00E9tat");
  EXPECT_EQ(JellyfinCoding::readerKey("\u212Aey").stringValue, "key");  // the Kelvin sign lower-cases to k
  EXPECT_EQ(JellyfinCoding::writerKey("e\u0301t").stringValue, "E\u0301t");  // one character of two scalars
  EXPECT_EQ(JellyfinCoding::readerKey("Id").intValue, std::nullopt);
  EXPECT_EQ(JellyfinCoding::Key::integer(7).stringValue, "7");
  EXPECT_EQ(JellyfinCoding::Key::integer(7).intValue, 7);
}

TEST(JellyfinCoding, ItemsReadUnderTheKeyRuleAndFailAsAWhole) {
  struct Case {
    std::string name;
    std::string json;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"server spelling", R"({"Id": "a1", "RunTimeTicks": 72000000000})", true},
      {"lower-case first letter", R"({"id": "a1", "runTimeTicks": 72000000000})", true},
      {"whole float ticks", R"({"Id": "a1", "RunTimeTicks": 72000000000.0})", true},
      {"ID names no field", R"({"ID": "a1"})", false},
      {"null id", R"({"Id": null})", false},
      {"fractional index", R"({"Id": "a1", "IndexNumber": 1.5})", false},
      {"number as flag", R"({"Id": "a1", "IsFolder": 1})", false},
      {"number as name", R"({"Id": "a1", "Name": 3})", false},
      {"integer past 64 bits", R"({"Id": "a1", "RunTimeTicks": 9223372036854775808})", false},
      {"a wrong type deep inside", R"({"Id": "a1", "MediaSources": [{"MediaStreams": [{"Index": "0"}]}]})", false},
      {"a map value of the wrong type", R"({"Id": "a1", "ImageTags": {"Primary": 5}})", false},
      {"not an object", R"(["a1"])", false},
      {"not JSON", R"({"Id": )", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = decode<JellyfinItem>(c.json);
    ASSERT_EQ(item.has_value(), c.reads) << (item ? "" : item.error().description());
    if (c.reads) {
      EXPECT_EQ(item->id, "a1");
      EXPECT_EQ(item->runtime(), 7200.0);
    }
  }
  auto failed = decode<JellyfinItem>(R"({"Id": "a1", "MediaSources": [{"MediaStreams": [{"Index": "0"}]}]})");
  EXPECT_EQ(failed.error().codingPath, "MediaSources.[0].MediaStreams.[0].Index");
  EXPECT_EQ(failed.error().description(),
            "cannot read the server's answer at MediaSources.[0].MediaStreams.[0].Index: expected a whole number, found string");
}

TEST(JellyfinCoding, OptionalsMissingOrNullAreAbsentAndUnknownKeysIgnored) {
  auto item = decode<JellyfinItem>(
      R"({"Id": "x", "RunTimeTicks": null, "Unknown": {"Deep": [1, "two"]},
          "UserData": {"Played": true, "Key": "ignored", "PlaybackPositionTicks": null}})");
  ASSERT_TRUE(item) << item.error().description();
  EXPECT_EQ(item->runtime(), std::nullopt);
  EXPECT_EQ(item->name, std::nullopt);
  ASSERT_TRUE(item->userData);
  EXPECT_EQ(item->userData->played, true);
  EXPECT_EQ(item->userData->playbackPositionTicks, std::nullopt);
}

TEST(JellyfinCoding, MapKeysAreDataAndTheServerSpellingWinsATie) {
  const std::string json =
      R"({"Id": "a", "id": "b", "ImageTags": {"Primary": "p1", "thumb": "t1"},
          "Trickplay": {"SRC1": {"320": {"Width": 320, "Height": 180, "TileWidth": 10}}}})";
  auto item = decode<JellyfinItem>(json);
  ASSERT_TRUE(item) << item.error().description();
  EXPECT_EQ(item->id, "a");
  EXPECT_EQ(item->imageTags->at("Primary"), "p1");
  EXPECT_EQ(item->imageTags->at("thumb"), "t1");
  EXPECT_EQ(item->trickplay->at("SRC1").at("320").tileWidth, 10);
  auto written = nlohmann::json::parse(*encode(*item));
  EXPECT_EQ(written["ImageTags"], nlohmann::json::parse(R"({"Primary": "p1", "thumb": "t1"})"));
  EXPECT_EQ(written["Trickplay"]["SRC1"]["320"]["TileWidth"], 10);
  EXPECT_FALSE(written["Trickplay"]["SRC1"]["320"].contains("Bandwidth"));  // absent, never null
}

TEST(JellyfinCoding, PagesAndItemIdentity) {
  EXPECT_FALSE(decode<JellyfinItemPage>(R"({"TotalRecordCount": 0})"));
  auto empty = decode<JellyfinItemPage>(R"({"Items": [], "TotalRecordCount": 12, "StartIndex": 10})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->totalRecordCount, 12);
  EXPECT_EQ(empty->startIndex, 10);
  EXPECT_FALSE(decode<JellyfinItemPage>(R"({"Items": [{"Id": "a"}, {"Id": "b", "Name": 1}]})"));
  EXPECT_EQ((decode<std::vector<JellyfinItem>>(R"([{"Id": "a"}, {"Id": "b"}])")->size()), 2u);

  JellyfinItem first{.id = "same", .name = "One"};
  JellyfinItem second{.id = "same", .name = "Two"};
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::hash<JellyfinItem>{}(first), std::hash<JellyfinItem>{}(second));
  EXPECT_EQ((std::unordered_set<JellyfinItem>{first, second}.size()), 1u);
  EXPECT_EQ(*encode(JellyfinItem{.id = "only"}), R"({"Id":"only"})");
  EXPECT_FALSE(encode(JellyfinItem{.id = "x", .communityRating = std::nan("")}));
  EXPECT_FALSE(encode(JellyfinItem{.id = "\xff"}));  // not UTF-8
}

TEST(JellyfinCoding, FlagsReadFromBareDocumentsOnly) {
  EXPECT_EQ(decode<bool>("true"), true);
  EXPECT_EQ(decode<bool>(" false "), false);
  EXPECT_FALSE(decode<bool>(R"("true")"));
  EXPECT_FALSE(decode<bool>(R"({"Enabled": true})"));
}

TEST(JellyfinCoding, SignInAndUserRecords) {
  auto onlyId = decode<JellyfinAuthResult>(R"({"accessToken": "t", "user": {"Id": "u"}, "ServerId": null})");
  ASSERT_TRUE(onlyId) << onlyId.error().description();
  EXPECT_EQ(onlyId->accessToken, "t");
  EXPECT_EQ(onlyId->user.id, "u");
  EXPECT_EQ(onlyId->user.name, std::nullopt);
  EXPECT_EQ(onlyId->serverId, std::nullopt);
  for (const char* failing : {R"({"User": {"Id": "u"}})", R"({"AccessToken": "t"})", R"({"AccessToken": "t", "User": {"Name": "n"}})"}) {
    EXPECT_FALSE(decode<JellyfinAuthResult>(failing)) << failing;
  }
  EXPECT_TRUE(decode<JellyfinPublicInfo>("{}"));
  auto state = decode<JellyfinQuickConnect>(R"({"Secret": "s", "Code": "123456"})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->authenticated, std::nullopt);
  EXPECT_FALSE(decode<JellyfinQuickConnect>(R"({"Secret": "s", "Authenticated": "true"})"));
  EXPECT_FALSE(decode<JellyfinQuickConnect>(R"({"Code": "1"})"));
  EXPECT_EQ(*encode(JellyfinQuickConnect{.secret = "s"}), R"({"Secret":"s"})");
  auto me = decode<JellyfinUserDto>(R"({"Id": "u"})");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->configuration, std::nullopt);
}

JellyfinPlaybackInfoRequest playbackRequest() {
  JellyfinDeviceProfile::TranscodingProfile hls{"ts", "Video", "h264,hevc", "aac,ac3,eac3", "hls", "Streaming", "6", 1, true};
  JellyfinDeviceProfile::CodecProfile level{"Video", "h264", {{"LessThanEqual", "VideoLevel", "51", true}}};
  JellyfinDeviceProfile profile{"Tamsel", 20'000'000, 100'000'000, {}, {hls}, {level}, {}};
  return {.userId = "u", .maxStreamingBitrate = 20'000'000, .startTimeTicks = 0, .enableDirectPlay = false,
          .enableDirectStream = false, .enableTranscoding = true, .allowVideoStreamCopy = true,
          .allowAudioStreamCopy = true, .deviceProfile = profile};
}

TEST(JellyfinCoding, PlaybackNegotiationRecords) {
  auto request = playbackRequest();
  auto written = nlohmann::json::parse(*encode(request));
  for (const char* absent : {"AudioStreamIndex", "MediaSourceId", "AutoOpenLiveStream", "SubtitleStreamIndex"}) {
    EXPECT_FALSE(written.contains(absent)) << absent;
  }
  EXPECT_EQ(written["DeviceProfile"]["DirectPlayProfiles"], nlohmann::json::array());
  EXPECT_EQ(written["DeviceProfile"]["SubtitleProfiles"], nlohmann::json::array());
  const auto& hls = written["DeviceProfile"]["TranscodingProfiles"][0];
  EXPECT_EQ(hls["MaxAudioChannels"], "6");  // a JSON string
  EXPECT_EQ(hls["MinSegments"], 1);
  EXPECT_EQ(written["DeviceProfile"]["CodecProfiles"][0]["Conditions"][0]["IsRequired"], true);
  request.subtitleStreamIndex = -1;
  EXPECT_EQ(nlohmann::json::parse(*encode(request))["SubtitleStreamIndex"], -1);

  auto answer = decode<JellyfinPlaybackInfo>(R"({"MediaSources": null, "playSessionId": "abc"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->mediaSources, std::nullopt);
  EXPECT_EQ(answer->playSessionId, "abc");
  auto empty = decode<JellyfinPlaybackInfo>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->mediaSources || empty->playSessionId || empty->errorCode);
  EXPECT_FALSE(decode<JellyfinPlaybackInfo>(R"({"MediaSources": [{"Id": "s", "Bitrate": "high"}]})"));
  EXPECT_FALSE(decode<JellyfinDeviceProfile>(R"({"Name": "p"})"));  // required lists missing
}

TEST(JellyfinTicks, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    double seconds;
    std::int64_t ticks;
  };
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const std::vector<Case> cases = {
      {1.25, 12'500'000},
      {0.00000025, 3},
      {-0.00000025, -3},
      {0, 0},
      {1e12, max},
      {-1e12, min},
      {std::numeric_limits<double>::infinity(), max},
      {-std::numeric_limits<double>::infinity(), min},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(JellyfinTicks::ticks(c.seconds), c.ticks) << c.seconds;
  EXPECT_EQ(JellyfinTicks::seconds(12'345'678), 1.2345678);
}

// Every key written is one the server sent, at every depth, with the same value.
bool sentByTheServer(const nlohmann::json& written, const nlohmann::json& sent) {
  if (written.is_object()) {
    if (!sent.is_object()) return false;
    for (const auto& [key, value] : written.items()) {
      if (!sent.contains(key) || !sentByTheServer(value, sent.at(key))) return false;
    }
    return true;
  }
  if (written.is_array()) {
    if (!sent.is_array() || sent.size() != written.size()) return false;
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (!sentByTheServer(written[i], sent[i])) return false;
    }
    return true;
  }
  return written == sent;
}

// Every item of the stand-in's fixture reads, and what is written reads back to the same item.
TEST(JellyfinCoding, TheFixtureLibraryRoundTrips) {
  std::ifstream in(testing::MediaServerStandIn::defaultLibrary());
  const auto library = nlohmann::json::parse(in);
  ASSERT_GE(library["items"].size(), 8u);
  for (const auto& wire : library["items"]) {
    SCOPED_TRACE(wire.dump());
    auto item = decode<JellyfinItem>(wire.dump());
    ASSERT_TRUE(item) << item.error().description();
    auto written = encode(*item);
    ASSERT_TRUE(written);
    auto again = decode<JellyfinItem>(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*encode(*again), *written);
    EXPECT_TRUE(sentByTheServer(nlohmann::json::parse(*written), wire));
  }
}

}  // namespace
}  // namespace tamsel::player
