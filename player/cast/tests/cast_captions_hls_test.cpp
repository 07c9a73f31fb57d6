#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/testing/child_process.h"
#include "player/cast/cast_captions_hls.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using HLS = AirPlayCaptionHLS;
using HLSFailure = HLS::Failure;

constexpr std::string_view originMaster = "http://origin.example:8096/videos/7/master.m3u8?api_key=secret";
constexpr std::string_view generated =
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"tamsel-generated\",NAME=\"Tamsel Captions\",LANGUAGE=\"und\","
    "AUTOSELECT=YES,DEFAULT=YES,FORCED=NO,URI=\"subtitles.m3u8\"\n";

std::expected<std::string, HLSFailure> rewrite(std::string_view master, std::string_view baseURL = originMaster,
                                            std::string_view language = "und",
                                            std::string_view name = "Tamsel Captions") {
  return HLS::rewriteMaster(master, baseURL, language, name);
}
// A master with one audio rendition and one variant around `middle`.
std::string masterWith(std::string_view middle, std::string_view variant = "BANDWIDTH=1000") {
  return "#EXTM3U\n" + std::string(middle) + "\n#EXT-X-STREAM-INF:" + std::string(variant) + "\nmain.m3u8\n";
}

TEST(CastCaptionHLSRewrite, TheExampleMasterBecomesItsAbsoluteCopyWithTheGeneratedRendition) {
  const std::string origin =
      "#EXTM3U\r\n#EXT-X-VERSION:6\r\n# made by the media server\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",URI=\"audio/en.m3u8?api_key=secret\"\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2256000,AUDIO=\"aud\",SUBTITLES=\"subs\"\r\n"
      "main.m3u8?api_key=secret\r\n";
  EXPECT_EQ(rewrite(origin).value_or("<error>"),
            "#EXTM3U\n" + std::string(generated) +
                "#EXT-X-VERSION:6\n"
                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\","
                "URI=\"http://origin.example:8096/videos/7/audio/en.m3u8?api_key=secret\"\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=2256000,AUDIO=\"aud\",SUBTITLES=\"tamsel-generated\"\n"
                "http://origin.example:8096/videos/7/main.m3u8?api_key=secret\n");
}

TEST(CastCaptionHLSRewrite, OriginSubtitlesStayListedButNoVariantUsesThem) {
  const auto out = rewrite(
      "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"/subs/de.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC1\",INSTREAM-ID=\"CC1\"\n"
      "#EXT-X-STREAM-INF:SUBTITLES=\"subs\",BANDWIDTH=007,CLOSED-CAPTIONS=\"cc\",VIDEO-RANGE=PQ\n"
      "http://ORIGIN.example:8096/hi.m3u8\n\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=500\n../lo.m3u8\n",
      originMaster, "en-US");
  std::string generatedInEnglish(generated);
  generatedInEnglish.replace(generatedInEnglish.find("und"), 3, "en-US");
  EXPECT_EQ(out.value_or("<error>"),
            "#EXTM3U\n" + generatedInEnglish +
                "#EXT-X-INDEPENDENT-SEGMENTS\n"
                "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\","
                "URI=\"http://origin.example:8096/subs/de.m3u8\"\n"
                "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC1\",INSTREAM-ID=\"CC1\"\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=007,CLOSED-CAPTIONS=\"cc\",VIDEO-RANGE=PQ,SUBTITLES=\"tamsel-generated\"\n"
                "http://ORIGIN.example:8096/hi.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=500,SUBTITLES=\"tamsel-generated\"\n"
                "http://origin.example:8096/videos/lo.m3u8\n");
}

TEST(CastCaptionHLSRewrite, AcceptsTheEdgesItShould) {
  // The default port equals an explicit 80; version 10; a comment between a variant and its URI.
  EXPECT_TRUE(rewrite(masterWith("#EXT-X-VERSION:10"), "http://h:80/m.m3u8").has_value());
  EXPECT_TRUE(rewrite("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://h/v.m3u8\n", "http://h:80/m.m3u8").has_value());
  EXPECT_TRUE(rewrite("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n# note\nv.m3u8").has_value());
  EXPECT_TRUE(rewrite(masterWith(""), originMaster, "en-US").has_value());
}

TEST(CastCaptionHLSRewrite, RefusesEverythingOutsideTheSubset) {
  struct Case {
    std::string master;
    std::string why;
  };
  const std::vector<Case> cases{
      {masterWith("#EXT-X-VERSION:6\n#EXT-X-VERSION:6"), "a second version"},
      {masterWith("#EXT-X-VERSION:11"), "version 11"},
      {masterWith("#EXT-X-VERSION:0"), "version 0"},
      {masterWith("#EXT-X-VERSION:+6"), "a signed version"},
      {masterWith("#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-INDEPENDENT-SEGMENTS"), "independent segments twice"},
      {masterWith("", "BANDWIDTH=0"), "BANDWIDTH 0"},
      {masterWith("", "AVERAGE-BANDWIDTH=5"), "no BANDWIDTH"},
      {masterWith("", "BANDWIDTH=99999999999999999999"), "BANDWIDTH past 64 bits"},
      {masterWith("", "BANDWIDTH=1,URI=\"x\""), "a URI on a variant"},
      {masterWith("", "BANDWIDTH=1,VIDEO-RANGE=HDR"), "an unknown video range"},
      {masterWith("", "BANDWIDTH=1,PROGRAM-ID=1"), "an unknown variant key"},
      {masterWith("", "BANDWIDTH=1,"), "a trailing comma"},
      {masterWith("", "bandwidth=1"), "a lowercase key"},
      {masterWith("", "BANDWIDTH=1,BANDWIDTH=2"), "a repeated key"},
      {masterWith("", "BANDWIDTH=1,CODECS=\"avc1"), "an unterminated quote"},
      {masterWith("", "BANDWIDTH=1,CODECS=a b"), "an unquoted value with a space"},
      {masterWith("", "BANDWIDTH=1,CODECS=\"a\\b\""), "a backslash"},
      {masterWith("", ""), "an empty attribute list"},
      {masterWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"tamsel-generated\",NAME=\"x\",URI=\"a.m3u8\""), "the generated group"},
      {masterWith("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"x\""), "subtitles without a URI"},
      {masterWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"\",URI=\"a.m3u8\""), "an empty NAME"},
      {masterWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=x,URI=\"a.m3u8\""), "an unquoted NAME"},
      {masterWith("#EXT-X-MEDIA:TYPE=TEXT,GROUP-ID=\"a\",NAME=\"x\""), "an unknown TYPE"},
      {masterWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=a,NAME=\"x\""), "an unquoted GROUP-ID"},
      {masterWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=a.m3u8"), "an unquoted URI"},
      {masterWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",BITRATE=1"), "an unknown rendition key"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://other.example:8096/v.m3u8\n", "another host"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://origin.example:8096/v.m3u8\n", "another scheme"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://origin.example/v.m3u8\n", "another port"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na b.m3u8\n", "a relative URI with a space"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8#part\n", "a fragment"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://u@origin.example:8096/v.m3u8\n", "a user"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\"\nv.m3u8\n",
       "a tag between a variant and its URI"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", "a variant without its URI"},
      {"#EXTM3U\nv.m3u8\n", "a URI without a variant"},
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"a.m3u8\"\n", "renditions only"},
      {"#EXTM3U\n", "the header alone"},
      {"#EXTM3U \n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", "a wrong first line"},
      {"\n#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", "an empty first line"},
      {masterWith("#EXTM3U"), "a second header"},
      {masterWith("#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\""), "an I-frame variant"},
      {masterWith("#EXT-X-SESSION-DATA:DATA-ID=\"a\",VALUE=\"b\""), "session data"},
      {masterWith("#EXT-X-SESSION-KEY:METHOD=NONE"), "a session key"},
      {masterWith("#EXT-X-START:TIME-OFFSET=5"), "a start tag"},
      {masterWith("#EXT-X-TARGETDURATION:6"), "a media playlist tag"},
      {masterWith("#EXT-X-DEFINE:NAME=\"a\",VALUE=\"b\""), "a variable definition"},
      {masterWith("", "BANDWIDTH=1,CODECS=\"{$codec}\""), "a variable reference"},
      {"#EXTM3U\r#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", "a CR alone"},
      {masterWith(std::string("#EXT-X-VERSION:6\0", 17)), "a NUL"},
      {masterWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\tx\",URI=\"a.m3u8\""), "a TAB"},
      {masterWith("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\u200bx\",URI=\"a.m3u8\""), "a format character"},
      {masterWith("# \xff"), "bytes that are no UTF-8"},
      {masterWith("#" + std::string(16384, 'x')), "a line over 16384 bytes"},
  };
  for (const auto& c : cases) {
    const auto out = rewrite(c.master);
    EXPECT_TRUE(!out && out.error() == HLSFailure::unsupportedMaster) << c.why;
  }
  std::string many = "#EXTM3U\n";
  for (int i = 0; i < 16383; ++i) many += "#c\n";
  EXPECT_EQ(rewrite(many + "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8").error(), HLSFailure::unsupportedMaster);
  std::string wide = "#EXTM3U\n";  // under 1 MiB in, over 2 MiB out: every URI grows by the base
  while (wide.size() < 1048000) wide += "#EXT-X-STREAM-INF:BANDWIDTH=1\nv\n";
  EXPECT_EQ(rewrite(wide).error(), HLSFailure::unsupportedMaster);
  EXPECT_EQ(rewrite(masterWith("#" + std::string(16383, 'x'))).has_value(), true);
}

TEST(CastCaptionHLSRewrite, RefusesBadArgumentsAsInvalidMetadata) {
  const std::string good = masterWith("");
  EXPECT_EQ(rewrite(good, originMaster, "e").error(), HLSFailure::invalidMetadata);
  EXPECT_EQ(rewrite(good, originMaster, "abcdefghi").error(), HLSFailure::invalidMetadata);
  EXPECT_EQ(rewrite(good, originMaster, "en-").error(), HLSFailure::invalidMetadata);
  EXPECT_EQ(rewrite(good, originMaster, "en-" + std::string(60, 'a')).error(), HLSFailure::invalidMetadata);
  EXPECT_EQ(rewrite(good, originMaster, "und", "").error(), HLSFailure::invalidMetadata);
  EXPECT_EQ(rewrite(good, originMaster, "und", "say \"hi\"").error(), HLSFailure::invalidMetadata);
  EXPECT_EQ(rewrite(good, originMaster, "und", "a\\b").error(), HLSFailure::invalidMetadata);
  EXPECT_EQ(rewrite(good, originMaster, "und", "two\u2028lines").error(), HLSFailure::invalidMetadata);
  EXPECT_EQ(rewrite(good, originMaster, "und", std::string(129, 'n')).error(), HLSFailure::invalidMetadata);
  EXPECT_TRUE(rewrite(good, originMaster, "und", "Untertitel für Sie").has_value());
  for (const char* url : {"ftp://origin.example/m.m3u8", "http:///m.m3u8", "http://u:p@h/m.m3u8", "http://h/m.m3u8#x",
                          "m.m3u8"}) {
    EXPECT_EQ(rewrite(good, url).error(), HLSFailure::invalidMetadata) << url;
  }
  EXPECT_EQ(rewrite(good + "#" + std::string(1048576, 'x')).error(), HLSFailure::invalidMetadata);
}

// Serving: the transport on loopback with a demand whose generator gives one cue per interval.
class CastCaptionHLSServing : public ::testing::Test {
 protected:
  void SetUp() override {
    demand = *AirPlayCaptionDemand::make(plan, {}, [](AirPlaySubtitleSegmentPlan::Interval interval) -> async::Async<AirPlayCaptionDemand::Cues> {
      co_return std::vector{*AirPlaySubtitleCue::make(interval.lower, interval.lower + 1, "cue")};
    });
  }
  std::expected<std::unique_ptr<HLS>, HLS::StartError> start(std::string master) {
    return HLS::start({.master = std::move(master),
                       .baseURL = "http://127.0.0.1:9/videos/master.m3u8",
                       .language = "und",
                       .displayName = "Tamsel Captions",
                       .demand = demand,
                       .plan = plan,
                       .requestTimeout = 30,
                       .loopbackForTesting = true,
                       .diagnostics = diagnostics},
                      clock);
  }
  // The status line, content type and body of one GET, by curl.
  static std::string fetch(const std::string& url) {
    return platform::testing::runProgram({"curl", "-s", "-w", "\n%{http_code} %{content_type}", url}).output;
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }

  const AirPlaySubtitleSegmentPlan plan = *AirPlaySubtitleSegmentPlan::make(13, 6);
  platform::ManualClock clock;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<AirPlayCaptionDiagnostics> diagnostics = std::make_shared<AirPlayCaptionDiagnostics>(
      clock, [this](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      });
  std::shared_ptr<AirPlayCaptionDemand> demand;
};

TEST_F(CastCaptionHLSServing, ServesTheMasterThePlaylistAndSegmentsAndRefusesOtherNames) {
  const std::string master = masterWith("");
  auto hls = start(master);
  ASSERT_TRUE(hls);
  const std::string url = (*hls)->url();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/index.m3u8"));
  const std::string folder = url.substr(0, url.size() - 10);

  EXPECT_EQ(fetch(url), *HLS::rewriteMaster(master, "http://127.0.0.1:9/videos/master.m3u8", "und", "Tamsel Captions") +
                            "\n200 application/vnd.apple.mpegurl");
  EXPECT_EQ(fetch(folder + "subtitles.m3u8"), *plan.playlist() + "\n200 application/vnd.apple.mpegurl");
  const std::vector cue{*AirPlaySubtitleCue::make(6, 7, "cue")};
  EXPECT_EQ(fetch(folder + "subtitle-1.vtt"), *plan.webVTT(1, cue) + "\n200 text/vtt");
  for (const char* name : {"init.mp4", "media.m3u8", "subtitle-3.vtt", "segment-0.m4s"}) {
    const auto answer = fetch(folder + name);
    EXPECT_EQ(answer.substr(answer.rfind('\n') + 1, 4), "500 ") << name << ": " << answer;
  }
  async::detached([&] { return (*hls)->stop(); }).wait();
  EXPECT_TRUE(fetch(url).ends_with("\n000 "));  // nothing listens any more
  EXPECT_EQ(std::get<AirPlayCaptionDemand::Failure>(async::detached([this] { return demand->webVTT(0); }).wait().error()),
            AirPlayCaptionDemand::Failure::stopped);

  const auto log = logged();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[0], "AIRPLAY_CAPTION stage=listener event=started reason=none elapsed_ms=0");
  EXPECT_EQ(log[1], "AIRPLAY_CAPTION stage=listener event=completed reason=none elapsed_ms=0");
  EXPECT_EQ(log[2], "AIRPLAY_CAPTION stage=masterRequest event=started reason=none elapsed_ms=0");
  EXPECT_EQ(log[5], "AIRPLAY_CAPTION stage=playlistRequest event=completed reason=none elapsed_ms=0");
  EXPECT_EQ(log[6], "AIRPLAY_CAPTION stage=vttRequest event=started reason=none elapsed_ms=0 interval_index=1");
  for (const auto& line : log) EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
}

TEST_F(CastCaptionHLSServing, AFailedStartLeavesNothingRunning) {
  EXPECT_EQ(std::get<HLSFailure>(start("#EXTM3U\n").error()), HLSFailure::unsupportedMaster);
  EXPECT_TRUE(logged().empty());  // refused before the listener
  async::detached([this] { return demand->stop(); }).wait();
}

}  // namespace
}  // namespace tamsel::player
