// The media server stand-in against independent clients: curl, dd, ffprobe and a Python UDP client.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player::testing {
namespace {

using nlohmann::json;
using platform::testing::runProgram;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Answer {
  int exitCode = -1;  // curl's
  int status = 0;
  std::string head;  // the header lines
  std::string body;

  json parsed() const { return json::parse(body); }
  bool headHas(std::string_view text) const { return head.find(text) != std::string::npos; }
};

const std::string clientHeader = R"(MediaBrowser Client="Tamsel", Device="test box", DeviceId="device-1", Version="0.1")";

std::string withToken(const std::string& token) { return clientHeader + R"(, Token=")" + token + "\""; }

class StandInTest : public ::testing::Test {
 protected:
  explicit StandInTest(std::string basePath = {})
      : server_({.folder = folder_.path(), .tls = true, .basePath = std::move(basePath), .discoveryPort = 0}) {}

  // curl with `arguments`, its body and header lines kept in files.
  Answer curl(std::vector<std::string> arguments) {
    auto stem = folder_.path() / ("answer" + std::to_string(count_++));
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60", "-D", stem.string() + ".head", "-o",
                                     stem.string() + ".body", "-w", "%{http_code}"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto done = runProgram(argv);
    Answer answer{WIFEXITED(done.status) ? WEXITSTATUS(done.status) : -1, 0, readText(stem.string() + ".head"),
                  readText(stem.string() + ".body")};
    if (!done.output.empty()) answer.status = std::stoi(done.output);
    return answer;
  }
  Answer get(const std::string& path, const std::string& token = {}, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-H", "Authorization: " + (token.empty() ? clientHeader : withToken(token)), server_.url(path)});
    return curl(extra);
  }
  Answer send(const std::string& method, const std::string& path, const std::string& token, const std::string& body = {}) {
    std::vector<std::string> arguments = {"-X", method, "-H", "Authorization: " + withToken(token)};
    if (!body.empty()) arguments.insert(arguments.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    arguments.push_back(server_.url(path));
    return curl(arguments);
  }
  std::string signIn(std::string_view user = fixture::userName, std::string_view password = fixture::password) {
    auto answer = curl({"-H", "Authorization: " + clientHeader, "-H", "Content-Type: application/json", "--data-binary",
                        json{{"Username", user}, {"Pw", password}}.dump(), server_.url("/Users/AuthenticateByName")});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.parsed().at("AccessToken").get<std::string>();
  }
  std::string transcodingUrl(const std::string& token, const std::string& container) {
    json request = {{"UserId", fixture::userId}, {"MaxStreamingBitrate", 20000000}, {"StartTimeTicks", 0},
                    {"EnableTranscoding", true},
                    {"DeviceProfile", {{"TranscodingProfiles", {{{"Container", container}, {"Protocol", "hls"}}}}}}};
    auto answer = send("POST", "/Items/filmharbour/PlaybackInfo?userId=useralice", token, request.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.parsed().at("MediaSources").at(0).at("TranscodingUrl").get<std::string>();
  }
  // ffprobe's JSON of the streams and the format at `url`.
  json probe(const std::string& url, const std::string& token = {}) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-show_entries",
                                     "format=duration:stream=codec_type,codec_name,profile,has_b_frames,width,height:stream_tags=language,handler_name",
                                     "-of", "json"};
    if (!token.empty()) argv.insert(argv.end(), {"-headers", "Authorization: " + withToken(token) + "\r\n"});
    argv.push_back(url);
    auto done = runProgram(argv);
    EXPECT_EQ(done.status, 0) << url;
    return json::parse(done.output);
  }
  std::vector<RecordedRequest> recordedWithFault() {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
      if (request.fault) found.push_back(request);
    }
    return found;
  }

  platform::testing::TempFolder folder_{"stand-in"};
  MediaServerStandIn server_;
  int count_ = 0;
};

class StandInBelowBasePath : public StandInTest {
 protected:
  StandInBelowBasePath() : StandInTest("/jellyfin") {}
};

TEST_F(StandInTest, SignsInByNameAndRefusesUserPathsWithoutAValidToken) {
  auto wrong = curl({"-H", "Authorization: " + clientHeader, "-H", "Content-Type: application/json", "--data-binary",
                     R"({"Username":"alice","Pw":"wrong"})", server_.url("/Users/AuthenticateByName")});
  EXPECT_EQ(wrong.status, 401);
  auto anonymous = curl({"-H", "Content-Type: application/json", "--data-binary", R"({"Username":"alice","Pw":"secret"})",
                         server_.url("/Users/AuthenticateByName")});
  EXPECT_EQ(anonymous.status, 400) << "a sign-in names its client";

  auto answer = curl({"-H", "Authorization: " + clientHeader, "-H", "Content-Type: application/json", "--data-binary",
                      R"({"Username":"alice","Pw":"secret"})", server_.url("/Users/AuthenticateByName")});
  ASSERT_EQ(answer.status, 200);
  auto result = answer.parsed();
  EXPECT_EQ(result["User"]["Id"], fixture::userId);
  EXPECT_EQ(result["ServerId"], fixture::serverId);
  std::string token = result["AccessToken"];

  EXPECT_EQ(get("/Users/Me").status, 401);
  EXPECT_EQ(get("/Users/Me", "not-a-token").status, 401);
  EXPECT_EQ(get("/Items/filmharbour", "not-a-token").status, 401);
  auto me = get("/Users/Me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.parsed()["Id"], fixture::userId);
  EXPECT_EQ(me.parsed()["Configuration"]["AudioLanguagePreference"], "fre");
  // A token also travels as api_key, as the transcoding addresses carry it; and one added by the test works.
  EXPECT_EQ(curl({server_.url("/Users/Me?api_key=" + token)}).status, 200);
  server_.addToken("fixed-token", fixture::userId);
  EXPECT_EQ(get("/Users/Me", "fixed-token").status, 200);
  auto added = server_.addUser("carol", "pw");
  EXPECT_EQ(signIn("carol", "pw").empty(), false);
  EXPECT_FALSE(added.empty());
}

TEST_F(StandInTest, QuickConnectSignsInOnceADeviceApprovesTheCode) {
  EXPECT_EQ(get("/QuickConnect/Enabled").body, "true");
  auto started = curl({"-X", "POST", "-H", "Authorization: " + clientHeader, server_.url("/QuickConnect/Initiate")});
  ASSERT_EQ(started.status, 200);
  std::string code = started.parsed()["Code"], secret = started.parsed()["Secret"];
  EXPECT_EQ(get("/QuickConnect/Connect?secret=" + secret).parsed()["Authenticated"], false);
  auto early = curl({"-H", "Authorization: " + clientHeader, "-H", "Content-Type: application/json", "--data-binary",
                     json{{"Secret", secret}}.dump(), server_.url("/Users/AuthenticateWithQuickConnect")});
  EXPECT_EQ(early.status, 401);

  // bob approves it from a signed-in device; the sign-in is then bob's.
  auto bob = signIn(fixture::otherUserName, fixture::otherPassword);
  EXPECT_EQ(send("POST", "/QuickConnect/Authorize?code=" + code + "&userId=userbob", bob).status, 200);
  EXPECT_EQ(get("/QuickConnect/Connect?secret=" + secret).parsed()["Authenticated"], true);
  auto signedIn = curl({"-H", "Authorization: " + clientHeader, "-H", "Content-Type: application/json", "--data-binary",
                        json{{"Secret", secret}}.dump(), server_.url("/Users/AuthenticateWithQuickConnect")});
  ASSERT_EQ(signedIn.status, 200);
  EXPECT_EQ(signedIn.parsed()["User"]["Id"], "userbob");

  // The control interface approves as well; with Quick Connect off nothing starts.
  auto again = curl({"-X", "POST", "-H", "Authorization: " + clientHeader, server_.url("/QuickConnect/Initiate")}).parsed();
  server_.approveQuickConnect(again["Code"].get<std::string>(), fixture::userId);
  EXPECT_EQ(get("/QuickConnect/Connect?secret=" + again["Secret"].get<std::string>()).parsed()["Authenticated"], true);
  server_.setQuickConnectEnabled(false);
  EXPECT_EQ(get("/QuickConnect/Enabled").body, "false");
  EXPECT_EQ(curl({"-X", "POST", "-H", "Authorization: " + clientHeader, server_.url("/QuickConnect/Initiate")}).status, 401);
}

std::vector<std::string> ids(const json& items) {
  std::vector<std::string> found;
  for (const auto& item : items) found.push_back(item.at("Id"));
  return found;
}

TEST_F(StandInTest, ServesTheFixtureLibrary) {
  auto token = signIn();
  using Strings = std::vector<std::string>;
  struct Case {
    std::string path;
    std::function<void(const json&)> check;
  };
  const std::vector<Case> cases = {
      {"/UserViews?userId=useralice", [](const json& a) { EXPECT_EQ(ids(a["Items"]), (Strings{"viewfilms", "viewshows"})); }},
      {"/Items?userId=useralice&parentId=viewfilms&sortBy=SortName&sortOrder=Ascending",
       [](const json& a) { EXPECT_EQ(ids(a["Items"]), (Strings{"filmharbour", "filmnorth"})); }},
      {"/Items?userId=useralice&parentId=viewfilms&sortBy=SortName&sortOrder=Descending",
       [](const json& a) { EXPECT_EQ(ids(a["Items"]), (Strings{"filmnorth", "filmharbour"})); }},
      {"/Items?userId=useralice&parentId=viewfilms&sortBy=SortName&sortOrder=Ascending&startIndex=1&limit=1",
       [](const json& a) {
         EXPECT_EQ(ids(a["Items"]), Strings{"filmnorth"});
         EXPECT_EQ(a["TotalRecordCount"], 2);
         EXPECT_EQ(a["StartIndex"], 1);
       }},
      {"/Items?userId=useralice&recursive=true&includeItemTypes=Movie,Episode&filters=IsFavorite",
       [](const json& a) { EXPECT_EQ(ids(a["Items"]), Strings{"filmharbour"}); }},
      {"/Items?userId=useralice&recursive=true&personIds=personjon", [](const json& a) { EXPECT_EQ(ids(a["Items"]), Strings{"filmharbour"}); }},
      {"/Items?userId=useralice&recursive=true&searchTerm=north", [](const json& a) { EXPECT_EQ(ids(a["Items"]), Strings{"filmnorth"}); }},
      {"/Items/filmharbour?userId=useralice",
       [](const json& a) {
         EXPECT_FALSE(a.contains("Chapters")) << "optional fields come only when asked for";
         EXPECT_EQ(a["UserData"]["PlaybackPositionTicks"], 40000000);
         EXPECT_EQ(a["UserData"]["IsFavorite"], true);
       }},
      {"/Items/filmharbour?userId=useralice&fields=Chapters,Trickplay,MediaSources,People",
       [](const json& a) {
         EXPECT_EQ(a["Chapters"].size(), 2u);
         EXPECT_EQ(a["Trickplay"]["srcharbour"]["160"]["ThumbnailCount"], 12);
         EXPECT_EQ(a["MediaSources"][0]["MediaStreams"].size(), 6u);
         EXPECT_EQ(a["People"][0]["Id"], "personmira");
       }},
      {"/Items/Latest?userId=useralice&limit=2", [](const json& a) { EXPECT_EQ(ids(a), (Strings{"filmnorth", "filmharbour"})); }},
      {"/Shows/seriesatlas/Seasons?userId=useralice", [](const json& a) { EXPECT_EQ(ids(a["Items"]), (Strings{"seasonatlas1", "seasonatlas2"})); }},
      {"/Shows/seriesatlas/Episodes?userId=useralice",
       [](const json& a) { EXPECT_EQ(ids(a["Items"]), (Strings{"atlas101", "atlas102", "atlas201", "atlas202"})); }},
      {"/Shows/seriesatlas/Episodes?userId=useralice&seasonId=seasonatlas2",
       [](const json& a) { EXPECT_EQ(ids(a["Items"]), (Strings{"atlas201", "atlas202"})); }},
      {"/Shows/NextUp?userId=useralice&limit=5", [](const json& a) { EXPECT_EQ(ids(a["Items"]), Strings{"atlas102"}); }},
      {"/UserItems/Resume?userId=useralice&limit=5&mediaTypes=Video",
       [](const json& a) { EXPECT_EQ(ids(a["Items"]), (Strings{"atlas102", "filmharbour"})); }},
      {"/Users/useralice/Items?Filters=IsPlayed&SortBy=DatePlayed&SortOrder=Descending&IncludeItemTypes=Movie,Episode&Recursive=true",
       [](const json& a) { EXPECT_EQ(ids(a["Items"]), Strings{"atlas101"}); }},
      {"/Search/Hints?userId=useralice&searchTerm=harb&limit=5&includePeople=true&includeMedia=true",
       [](const json& a) {
         ASSERT_EQ(a["SearchHints"].size(), 1u);
         EXPECT_EQ(a["SearchHints"][0]["ItemId"], "filmharbour");
       }},
      {"/Persons?userId=useralice&searchTerm=mira&limit=5", [](const json& a) { EXPECT_EQ(ids(a["Items"]), Strings{"personmira"}); }},
      {"/MediaSegments/filmharbour",
       [](const json& a) {
         ASSERT_EQ(a["Items"].size(), 2u);
         EXPECT_EQ(a["Items"][0]["Type"], "Outro") << "in the fixture's order";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = get(c.path, token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    c.check(answer.parsed());
  }
  EXPECT_EQ(get("/Items/nosuchitem", token).status, 404);
}

TEST_F(StandInTest, MarksAndPlaybackReportsChangeTheUsersData) {
  auto token = signIn();
  auto userData = [&] { return get("/Items/filmnorth?userId=useralice", token).parsed()["UserData"]; };
  EXPECT_EQ(send("POST", "/UserPlayedItems/filmnorth?userId=useralice", token).status, 200);
  EXPECT_EQ(userData()["Played"], true);
  EXPECT_EQ(send("DELETE", "/UserPlayedItems/filmnorth?userId=useralice", token).status, 200);
  EXPECT_EQ(userData()["Played"], false);
  EXPECT_EQ(send("POST", "/UserFavoriteItems/filmnorth?userId=useralice", token).status, 200);
  EXPECT_EQ(userData()["IsFavorite"], true);
  EXPECT_EQ(send("POST", "/UserItems/filmnorth/Rating?likes=false&userId=useralice", token).status, 200);
  EXPECT_EQ(userData()["Likes"], false);
  EXPECT_EQ(send("DELETE", "/UserItems/filmnorth/Rating?userId=useralice", token).status, 200);
  EXPECT_FALSE(userData().contains("Likes"));

  json report = {{"ItemId", "filmnorth"}, {"PositionTicks", 50000000}, {"IsPaused", false}, {"CanSeek", true}, {"PlayMethod", "DirectPlay"}};
  EXPECT_EQ(send("POST", "/Sessions/Playing", token, report.dump()).status, 204);
  EXPECT_EQ(send("POST", "/Sessions/Playing/Stopped", token, report.dump()).status, 204);
  EXPECT_EQ(userData()["PlaybackPositionTicks"], 50000000);
  EXPECT_EQ(send("POST", "/Sessions/Playing/Progress", token, R"({"ItemId":"nosuchitem"})").status, 400);
  EXPECT_EQ(send("DELETE", "/Videos/ActiveEncodings?deviceId=device-1&playSessionId=abc", token).status, 204);
  auto last = server_.requests().back();
  EXPECT_EQ(last.queryValue("playSessionId"), "abc");
}

TEST_F(StandInTest, StreamsSingleByteRangesUnderAnEntityTag) {
  auto token = signIn();
  const std::string stream = "/Videos/filmharbour/stream?static=true&mediaSourceId=srcharbour";
  auto file = (server_.mediaFolder() / "title.mp4").string();
  auto dd = [&](const std::string& skip, const std::string& count) {
    return runProgram({"dd", "if=" + file, "bs=1", "skip=" + skip, "count=" + count, "status=none"}).output;
  };
  auto size = std::filesystem::file_size(file);

  auto part = get(stream, token, {"-r", "1000-4999"});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.headHas("Content-Range: bytes 1000-4999/" + std::to_string(size))) << part.head;
  EXPECT_EQ(part.body, dd("1000", "4000"));
  auto tail = get(stream, token, {"-r", "-500"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, dd(std::to_string(size - 500), "500"));
  auto beyond = get(stream, token, {"-r", std::to_string(size) + "-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_TRUE(beyond.headHas("Content-Range: bytes */" + std::to_string(size)));
  auto whole = get(stream, token);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), size);

  auto etagStart = whole.head.find("ETag: ");
  ASSERT_NE(etagStart, std::string::npos);
  auto etag = whole.head.substr(etagStart + 6, whole.head.find('\r', etagStart) - etagStart - 6);
  EXPECT_EQ(get(stream, token, {"-r", "0-0", "-H", "If-Match: " + etag}).status, 206);
  EXPECT_EQ(get(stream, token, {"-r", "0-0", "-H", "If-Match: \"other\""}).status, 412);
  EXPECT_EQ(get(stream, token, {"-r", "0-0", "-H", "If-Range: \"other\""}).status, 200) << "a stale If-Range gets the whole file";

  server_.setFault(Fault::changedETag("/Videos/*/stream").once());
  auto changed = get(stream, token, {"-r", "0-0"});
  EXPECT_FALSE(changed.headHas("ETag: " + etag));
  EXPECT_EQ(get(stream, token, {"-r", "0-0", "-H", "If-Match: " + etag}).status, 412);
  EXPECT_EQ(recordedWithFault().size(), 1u);
}

TEST_F(StandInTest, FfprobeReadsTheMadeTitleFromTheStreamUrl) {
  auto token = signIn();
  auto probed = probe(server_.url("/Videos/filmharbour/stream?static=true"), token);
  const auto& streams = probed["streams"];
  ASSERT_EQ(streams.size(), 4u);
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["width"], 640);
  EXPECT_EQ(streams[0]["height"], 360);
  EXPECT_EQ(streams[0]["profile"], "Main");
  EXPECT_EQ(streams[0]["has_b_frames"], 0);
  EXPECT_EQ(streams[1]["codec_name"], "aac");
  EXPECT_EQ(streams[1]["tags"]["language"], "eng");
  EXPECT_EQ(streams[2]["tags"]["language"], "fre");
  EXPECT_EQ(streams[2]["tags"]["handler_name"], "Commentary");
  EXPECT_EQ(streams[3]["codec_type"], "subtitle");
  auto duration = std::stod(probed["format"]["duration"].get<std::string>());
  EXPECT_GT(duration, 11.9);
  EXPECT_LT(duration, 12.1);
  auto packets = runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags",
                             "-of", "csv=p=0", (server_.mediaFolder() / "title.mp4").string()});
  std::vector<std::string> keyFrames;
  std::istringstream lines(packets.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(",K") != std::string::npos) keyFrames.push_back(line.substr(0, line.find(',')));
  }
  EXPECT_EQ(keyFrames, (std::vector<std::string>{"0.000000", "2.000000", "4.000000", "6.000000", "8.000000", "10.000000"}))
      << "2-second GOPs";
}

TEST_F(StandInTest, PlaybackInfoOffersBothHlsFormsThatFfprobeReads) {
  auto token = signIn();
  for (std::string container : {"ts", "mp4"}) {
    SCOPED_TRACE(container);
    auto address = transcodingUrl(token, container);
    EXPECT_TRUE(address.starts_with("/videos/filmharbour/master.m3u8?")) << address;
    EXPECT_NE(address.find("api_key=" + token), std::string::npos);
    auto probed = probe(server_.url(address));  // no header: the address carries its authorisation
    ASSERT_EQ(probed["streams"].size(), 2u);
    EXPECT_EQ(probed["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(probed["streams"][1]["codec_name"], "aac");
    auto duration = std::stod(probed["format"]["duration"].get<std::string>());
    EXPECT_GT(duration, 11.9);
    EXPECT_LT(duration, 12.1);
    auto master = curl({server_.url(address)});
    EXPECT_TRUE(master.body.starts_with("#EXTM3U"));
    EXPECT_NE(master.body.find("CODECS=\"avc1.4d401e,mp4a.40.2\"\nmain.m3u8?"), std::string::npos) << master.body;
  }
  auto media = curl({server_.url("/videos/filmharbour/main.m3u8?SegmentContainer=mp4&api_key=" + token)});
  EXPECT_NE(media.body.find("#EXT-X-MAP:URI=\"init.mp4?"), std::string::npos) << media.body;
  EXPECT_EQ(curl({server_.url("/videos/filmharbour/main.m3u8")}).status, 401);
}

TEST_F(StandInBelowBasePath, ServesEverythingBelowItsBasePath) {
  EXPECT_TRUE(server_.baseUrl().ends_with("/jellyfin"));
  EXPECT_EQ(get("/System/Ping").status, 200);
  EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(server_.port()) + "/System/Ping"}).status, 404);
  auto token = signIn();
  // The transcoding address leaves the base path out, as the real server's does; below it, it plays.
  auto address = transcodingUrl(token, "mp4");
  EXPECT_TRUE(address.starts_with("/videos/"));
  auto probed = probe(server_.url(address));
  EXPECT_EQ(probed["streams"].size(), 2u);
  EXPECT_EQ(server_.requests().front().path, "/jellyfin/System/Ping");
}

TEST_F(StandInTest, ServesHttpsWithTls13) {
  // A client that connects and never starts its handshake holds up nobody else.
  int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_.tlsPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(idle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  auto answer = curl({"-v", "--cacert", server_.caFile().string(), server_.url("/System/Info/Public", true), "--stderr",
                      (folder_.path() / "tls.log").string()});
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.parsed()["ServerName"], fixture::serverName);
  EXPECT_NE(readText(folder_.path() / "tls.log").find("SSL connection using TLSv1.3"), std::string::npos);
  EXPECT_EQ(server_.requests().back().scheme, "https");
  EXPECT_NE(curl({server_.url("/System/Info/Public", true)}).exitCode, 0) << "curl trusts no unknown authority";
  close(idle);
}

TEST_F(StandInTest, ServesSubtitlesAsWebVttAndTakesUploads) {
  auto token = signIn();
  auto vtt = get("/Videos/filmharbour/srcharbour/Subtitles/4/0/Stream.vtt?copyTimestamps=true", token);
  ASSERT_EQ(vtt.status, 200);
  EXPECT_TRUE(vtt.body.starts_with("WEBVTT\n\n"));
  EXPECT_NE(vtt.body.find("00:00:01.000 --> 00:00:03.500\nStand-in subtitles, first line."), std::string::npos) << vtt.body;
  EXPECT_EQ(get("/Videos/filmharbour/srcharbour/Subtitles/9/0/Stream.vtt", token).status, 404);

  // "1\n00:00:00,500 --> 00:00:01,000\nUploadé\n" in Base64.
  json upload = {{"Language", "ger"}, {"Format", "srt"}, {"IsForced", false}, {"IsHearingImpaired", false},
                 {"Data", "MQowMDowMDowMCw1MDAgLS0+IDAwOjAwOjAxLDAwMApVcGxvYWTDqQo="}};
  EXPECT_EQ(send("POST", "/Videos/filmharbour/Subtitles", token, upload.dump()).status, 204);
  auto streams = get("/Items/filmharbour?userId=useralice&fields=MediaSources", token).parsed()["MediaSources"][0]["MediaStreams"];
  EXPECT_EQ(streams.back()["Index"], 6);
  EXPECT_EQ(streams.back()["Language"], "ger");
  auto uploaded = get("/Videos/filmharbour/srcharbour/Subtitles/6/0/Stream.vtt", token);
  EXPECT_NE(uploaded.body.find("00:00:00.500 --> 00:00:01.000\nUploadé"), std::string::npos) << uploaded.body;
  upload["Data"] = "not base64!";
  EXPECT_EQ(send("POST", "/Videos/filmharbour/Subtitles", token, upload.dump()).status, 400);
}

TEST_F(StandInTest, ServesArtworkAndTrickplayTiles) {
  auto token = signIn();
  auto primary = curl({server_.url("/Items/filmharbour/Images/Primary?tag=tagharbourprimary&maxWidth=300")});
  ASSERT_EQ(primary.status, 200);
  EXPECT_TRUE(primary.body.starts_with("\x89PNG"));
  EXPECT_EQ(curl({server_.url("/Items/filmharbour/Images/Backdrop/0?tag=tagharbourbackdrop")}).status, 200);
  EXPECT_EQ(curl({server_.url("/Items/filmnorth/Images/Backdrop/0")}).status, 404);
  auto tile = get("/Videos/filmharbour/Trickplay/160/0.jpg?MediaSourceId=srcharbour", token);
  ASSERT_EQ(tile.status, 200);
  EXPECT_TRUE(tile.body.starts_with("\xff\xd8"));
  EXPECT_EQ(get("/Videos/filmharbour/Trickplay/160/7.jpg", token).status, 404);
}

TEST_F(StandInTest, RecordsEveryRequestUntilCleared) {
  auto token = signIn();
  send("POST", "/Sessions/Playing/Progress?b=2&a=1", token, R"({"ItemId":"filmharbour","PositionTicks":1})");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/Users/AuthenticateByName");
  EXPECT_EQ(requests[0].body, R"({"Pw":"secret","Username":"alice"})");
  const auto& report = requests[1];
  EXPECT_EQ(report.method, "POST");
  EXPECT_EQ(report.path, "/Sessions/Playing/Progress");
  EXPECT_EQ(report.query, (NamedValues{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(report.header("authorization"), withToken(token));
  EXPECT_EQ(report.header("content-type"), "application/json");
  EXPECT_EQ(report.body, R"({"ItemId":"filmharbour","PositionTicks":1})");
  EXPECT_EQ(report.scheme, "http");
  EXPECT_FALSE(report.fault);
  server_.clearRequests();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(StandInTest, AnswersDiscoveryOnLoopback) {
  // The answers to the second datagram are read, then whatever else came: the stand-in answers in
  // order, so an answer to the first would already be there.
  const char* client = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(10)
port, expected = int(sys.argv[1]), int(sys.argv[2])
s.sendto(b"Who is SomethingElse?", ("127.0.0.1", port))
s.sendto(b"Who is JellyfinServer?", ("127.0.0.1", port))
for _ in range(expected):
    print(s.recvfrom(4096)[0].decode())
s.setblocking(False)
try:
    print("unexpected:", s.recvfrom(4096)[0].decode())
except BlockingIOError:
    pass
)";
  auto run = [&](int expected) {
    return runProgram({TAMSEL_PYTHON, "-c", client, std::to_string(server_.discoveryPort()), std::to_string(expected)}).output;
  };
  auto answers = run(1);
  ASSERT_EQ(std::count(answers.begin(), answers.end(), '\n'), 1) << answers;
  auto answer = json::parse(answers);
  EXPECT_EQ(answer["Address"], server_.baseUrl());
  EXPECT_EQ(answer["Id"], fixture::serverId);
  EXPECT_EQ(answer["Name"], fixture::serverName);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "DISCOVER");
  EXPECT_EQ(requests[1].body, "Who is JellyfinServer?");

  server_.setDiscoveryAnswers({"not json", R"({"Address":"http://127.0.0.1:1","Id":"other"})"});
  EXPECT_EQ(run(2), "not json\n{\"Address\":\"http://127.0.0.1:1\",\"Id\":\"other\"}\n");
}

// Each fault kind, set for one request: that request shows it exactly, the next one is served as usual.
TEST_F(StandInTest, PlaysEachFaultOnceAsConfigured) {
  auto token = signIn();
  const std::string stream = "/Videos/filmharbour/stream?static=true";
  const std::string mediaPlaylist = "/videos/filmharbour/main.m3u8?SegmentContainer=ts&api_key=" + token;
  struct Case {
    Fault fault;
    std::function<Answer()> request;
    std::function<void(const Answer&)> faulty;
    std::function<void(const Answer&)> normal;
  };
  auto me = [&] { return get("/Users/Me", token); };
  auto firstSegment = [](const Answer& a) {
    auto at = a.body.find("#EXTINF");
    auto line = a.body.find('\n', at) + 1;
    return a.body.substr(line, a.body.find('\n', line) - line);
  };
  const std::vector<Case> cases = {
      {Fault::statusAnswer("/Users/Me", 503, "down for a moment"), me,
       [](const Answer& a) {
         EXPECT_EQ(a.status, 503);
         EXPECT_EQ(a.body, "down for a moment");
       },
       [](const Answer& a) { EXPECT_EQ(a.status, 200); }},
      {Fault::statusAnswer("/Users/Me", 302, "moved", {{"Location", "http://127.0.0.2:9/Users/Me"}}), me,
       [](const Answer& a) {
         EXPECT_EQ(a.status, 302);
         EXPECT_TRUE(a.headHas("Location: http://127.0.0.2:9/Users/Me")) << a.head;
       },
       [](const Answer& a) { EXPECT_EQ(a.status, 200); }},
      {Fault::delay("/System/Ping", 30), [&] { return get("/System/Ping", {}, {"--max-time", "0.5"}); },
       [](const Answer& a) { EXPECT_EQ(a.exitCode, 28) << "the client timed out"; },
       [](const Answer& a) { EXPECT_EQ(a.status, 200); }},
      {Fault::cut("/Users/Me", 10), me,
       [](const Answer& a) {
         EXPECT_EQ(a.exitCode, 18) << "curl reports the body cut short";
         EXPECT_EQ(a.body.size(), 10u);
       },
       [](const Answer& a) { EXPECT_NO_THROW(a.parsed()); }},
      {Fault::fullInsteadOfRange("/Videos/*/stream"), [&] { return get(stream, token, {"-r", "0-99"}); },
       [&](const Answer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_EQ(a.body.size(), std::filesystem::file_size(server_.mediaFolder() / "title.mp4"));
       },
       [](const Answer& a) {
         EXPECT_EQ(a.status, 206);
         EXPECT_EQ(a.body.size(), 100u);
       }},
      {Fault::notJSON("/Users/Me"), me,
       [](const Answer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_TRUE(json::parse(a.body, nullptr, false).is_discarded());
       },
       [](const Answer& a) { EXPECT_NO_THROW(a.parsed()); }},
      {Fault::wrongType("/Users/Me", "Name"), me, [](const Answer& a) { EXPECT_TRUE(a.parsed()["Name"].is_number()); },
       [](const Answer& a) { EXPECT_EQ(a.parsed()["Name"], fixture::userName); }},
      {Fault::foreignTranscodingUrl("/Items/*/PlaybackInfo", "http://127.0.0.2:9"),
       [&] { return Answer{0, 200, {}, transcodingUrl(token, "ts")}; },
       [](const Answer& a) { EXPECT_TRUE(a.body.starts_with("http://127.0.0.2:9/videos/filmharbour/master.m3u8?")) << a.body; },
       [](const Answer& a) { EXPECT_TRUE(a.body.starts_with("/videos/")) << a.body; }},
      {Fault::fileUrl("/Items/*/PlaybackInfo"), [&] { return Answer{0, 200, {}, transcodingUrl(token, "ts")}; },
       [](const Answer& a) { EXPECT_TRUE(a.body.starts_with("file:")) << a.body; },
       [](const Answer& a) { EXPECT_TRUE(a.body.starts_with("/videos/")) << a.body; }},
      {Fault::foreignSegmentUrl("/videos/*/main.m3u8", "http://127.0.0.2:9"), [&] { return curl({server_.url(mediaPlaylist)}); },
       [&](const Answer& a) { EXPECT_TRUE(firstSegment(a).starts_with("http://127.0.0.2:9/videos/filmharbour/seg0.ts?")) << a.body; },
       [&](const Answer& a) { EXPECT_TRUE(firstSegment(a).starts_with("seg0.ts?")) << a.body; }},
      {Fault::fileUrl("/videos/*/main.m3u8"), [&] { return curl({server_.url(mediaPlaylist)}); },
       [&](const Answer& a) { EXPECT_TRUE(firstSegment(a).starts_with("file:")) << a.body; },
       [&](const Answer& a) { EXPECT_TRUE(firstSegment(a).starts_with("seg0.ts?")) << a.body; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.kind);
    server_.clearRequests();
    server_.setFault(Fault(c.fault).once());
    c.faulty(c.request());
    c.normal(c.request());
    auto faulted = recordedWithFault();
    ASSERT_EQ(faulted.size(), 1u);
    EXPECT_EQ(faulted[0].fault, c.fault.kind);
    server_.clearFaults();
  }
}

TEST_F(StandInTest, AFaultWithoutACountStaysAndOneForAMethodSparesTheOthers) {
  auto token = signIn();
  server_.setFault(Fault::statusAnswer("/Users/*", 500));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/Users/Me", token).status, 500);
  server_.clearFaults();
  EXPECT_EQ(get("/Users/Me", token).status, 200);

  server_.setFault(Fault::statusAnswer("/UserFavoriteItems/*", 500).only("DELETE"));
  EXPECT_EQ(send("POST", "/UserFavoriteItems/filmnorth?userId=useralice", token).status, 200);
  EXPECT_EQ(send("DELETE", "/UserFavoriteItems/filmnorth?userId=useralice", token).status, 500);
  Fault unknown = Fault::notJSON("/");
  unknown.kind = "noSuchKind";
  EXPECT_THROW(server_.setFault(unknown), std::runtime_error);
}

}  // namespace
}  // namespace tamsel::player::testing
