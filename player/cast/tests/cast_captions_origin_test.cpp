#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_origin.h"
#include "player/cast/cast_captions_zero_anchor.h"
#include "player/cast/tests/caption_origin.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Manifest = AirPlayCaptionManifest;
using ManifestFailure = Manifest::Failure;
using Loaded = std::expected<Manifest::Snapshot, Manifest::Error>;
using namespace std::chrono_literals;

bool failedWith(const Loaded& loaded, ManifestFailure failure) {
  return !loaded && std::holds_alternative<ManifestFailure>(loaded.error()) && std::get<ManifestFailure>(loaded.error()) == failure;
}
std::string describe(const Loaded& loaded) {
  if (loaded) return "a snapshot";
  if (const auto* failure = std::get_if<ManifestFailure>(&loaded.error())) return "failure " + std::to_string(static_cast<int>(*failure));
  if (std::holds_alternative<async::CancellationError>(loaded.error())) return "cancelled";
  return "a rewrite failure";
}

const URIReference originURL = *URIReference::parse("http://origin.example:8096/videos/1/master.m3u8?api_key=k");

class ManifestTest : public ::testing::Test {
 protected:
  Loaded load(const std::string& path, double timeout = 20) {
    return async::detached([&, url = origin.url(path)] { return Manifest::load(url, timeout, clock); }).wait();
  }
  platform::ManualClock clock;
  testing::CaptionOrigin origin;
};

TEST_F(ManifestTest, AGoodFragmentedMP4OriginGivesItsSnapshot) {
  origin.makeTitle(5);
  const auto loaded = load("/master.m3u8");
  ASSERT_TRUE(loaded) << describe(loaded);
  EXPECT_EQ(loaded->master, origin.read("master.m3u8"));
  EXPECT_EQ(loaded->sourceURL, origin.url("/master.m3u8"));
  EXPECT_EQ(loaded->selectedMediaURL, origin.url("/media.m3u8"));
  EXPECT_EQ(loaded->mediaPlaylist, origin.read("media.m3u8"));
  EXPECT_EQ(loaded->initializationURL, origin.url("/init.mp4"));
  EXPECT_EQ(loaded->firstSegmentURL, origin.url("/media0.m4s"));
  EXPECT_EQ(loaded->initialization, origin.bytes("init.mp4"));
  EXPECT_EQ(loaded->firstSegment, origin.bytes("media0.m4s"));
  EXPECT_NEAR(loaded->duration, 5, 1e-9);
  EXPECT_NEAR(loaded->firstSegmentDuration, 2, 1e-9);
  EXPECT_EQ(loaded->mediaSequence, 0);
  EXPECT_TRUE(AirPlayCaptionZeroAnchor::validate(loaded->initialization, loaded->firstSegment));
  EXPECT_EQ(origin.requests(), (std::vector<std::string>{"/master.m3u8", "/media.m3u8", "/init.mp4", "/media0.m4s"}));
}

TEST_F(ManifestTest, RedirectsAreFollowedOnTheOriginOnlyAndFourAtMost) {
  origin.makeTitle(2);
  const auto hopped = load("/hop/3/master.m3u8");  // four redirects
  ASSERT_TRUE(hopped) << describe(hopped);
  EXPECT_EQ(hopped->sourceURL, origin.url("/master.m3u8"));  // the variant resolved against it
  EXPECT_TRUE(failedWith(load("/hop/4/master.m3u8"), ManifestFailure::requestFailed));
  EXPECT_TRUE(failedWith(load("/away/master.m3u8"), ManifestFailure::requestFailed));
  // A relative variant resolves against the final master URL: here one folder down.
  std::filesystem::create_directories(origin.folder() / "deep");
  origin.write("deep/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n../media.m3u8\n");
  const auto deep = load("/hop/1/deep/master.m3u8");
  ASSERT_TRUE(deep) << describe(deep);
  EXPECT_EQ(deep->selectedMediaURL, origin.url("/media.m3u8"));
}

TEST_F(ManifestTest, StatusesOtherThan200AndBodiesOverTheCapFail) {
  origin.makeTitle(2);
  EXPECT_TRUE(failedWith(load("/status/206/master.m3u8"), ManifestFailure::requestFailed));
  EXPECT_TRUE(failedWith(load("/status/204/master.m3u8"), ManifestFailure::requestFailed));
  EXPECT_TRUE(failedWith(load("/missing.m3u8"), ManifestFailure::requestFailed));
  const auto announced = load("/announce/1048577/x");
  EXPECT_TRUE(failedWith(announced, ManifestFailure::limitExceeded)) << describe(announced);
  // Exactly 1 MiB of master passes, one byte more does not (no length announced: counted as read).
  std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n";
  while (master.size() + 1001 <= 1048576) master += "#" + std::string(999, 'x') + "\n";
  master += "#" + std::string(1048576 - master.size() - 2, 'x') + "\n";
  ASSERT_EQ(master.size(), 1048576u);
  origin.write("big.m3u8", master);
  const auto big = load("/chunked/big.m3u8");
  EXPECT_TRUE(big) << describe(big);
  origin.write("bigger.m3u8", master + "#");
  EXPECT_TRUE(failedWith(load("/chunked/bigger.m3u8"), ManifestFailure::limitExceeded));
}

TEST_F(ManifestTest, OriginsOutsideTheAcceptedFormFail) {
  origin.makeTitle(2);
  const std::string media = origin.read("media.m3u8");
  struct Case {
    std::string master;
    std::string media;
    ManifestFailure failure;
    std::string why;
  };
  std::string live = media;
  live.erase(live.find("#EXT-X-ENDLIST"));
  const std::vector<Case> cases{
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nmedia.m3u8\n", media,
       ManifestFailure::unsupported, "a second variant"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nother.m3u8\n", live, ManifestFailure::unsupported, "a live playlist"},
  };
  for (const auto& c : cases) {
    origin.write("case.m3u8", c.master);
    origin.write("other.m3u8", c.media);
    EXPECT_TRUE(failedWith(load("/case.m3u8"), c.failure)) << c.why;
  }
  testing::CaptionOrigin ts;
  ts.makeTitle(2, "", true);
  EXPECT_TRUE(failedWith(async::detached([&, url = ts.url("/master.m3u8")] { return Manifest::load(url, 20, clock); }).wait(),
                         ManifestFailure::unsupported));
  // The master rewrite's own refusals pass unchanged: a variant on another host, BANDWIDTH=0.
  for (const std::string& master : {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + origin.url("/x").replace(7, 9, "localhost") + "\n",
                                   std::string("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=0\nmedia.m3u8\n")}) {
    origin.write("case.m3u8", master);
    const auto rewrite = load("/case.m3u8");
    ASSERT_FALSE(rewrite);
    EXPECT_EQ(std::get<AirPlayCaptionHLS::Failure>(rewrite.error()), AirPlayCaptionHLS::Failure::unsupportedMaster);
  }
}

TEST_F(ManifestTest, TimeOutsAndCancellation) {
  EXPECT_TRUE(failedWith(load("/master.m3u8", 0), ManifestFailure::timeout));
  EXPECT_TRUE(failedWith(load("/master.m3u8", -1), ManifestFailure::timeout));
  EXPECT_TRUE(failedWith(load("/master.m3u8", std::nan("")), ManifestFailure::timeout));
  EXPECT_TRUE(failedWith(async::detached([&] { return Manifest::load("ftp://h/x", 0, clock); }).wait(), ManifestFailure::unsupported));
  EXPECT_TRUE(origin.requests().empty());

  // A stalled origin: 30 s asked for, 20 s taken; the clock drives the load's timer.
  auto stalled = async::detached([&, url = origin.url("/stall/x")] { return Manifest::load(url, 30, clock); });
  while (origin.requests().empty() || clock.pendingWakes() == 0) std::this_thread::sleep_for(1ms);
  clock.advance(19999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(stalled.isFinished());
  clock.advance(1ms);
  const auto timedOut = stalled.wait();
  // The request's own time-out runs on the same clock and may report first.
  EXPECT_TRUE(failedWith(timedOut, ManifestFailure::timeout) || failedWith(timedOut, ManifestFailure::requestFailed)) << describe(timedOut);

  auto cancelled = async::detached([&, url = origin.url("/stall/y")] { return Manifest::load(url, 20, clock); });
  while (origin.requests().size() < 2) std::this_thread::sleep_for(1ms);
  cancelled.cancel();
  const auto outcome = cancelled.wait();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(std::holds_alternative<async::CancellationError>(outcome.error())) << describe(outcome);
}

// The readers alone, on the Part's edges.
TEST(CastCaptionPlaylists, TheMasterNamesOneVariantWithoutRenditions) {
  const auto select = [](const std::string& master) { return Manifest::selectMedia(master, originURL); };
  const auto selected = select("#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\n\r\n# note\r\nmain.m3u8?api_key=k\r\n");
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->text(), "http://origin.example:8096/videos/1/main.m3u8?api_key=k");
  for (const std::string master : {
           "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=1\nb.m3u8\n",
           "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"a.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\nm.m3u8\n",
           "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"a.m3u8\"\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nm.m3u8\n",
       }) {
    const auto out = select(master);
    ASSERT_FALSE(out) << master;
    EXPECT_EQ(std::get<ManifestFailure>(out.error()), ManifestFailure::unsupported) << master;
  }
  // Caught by the rewrite first: a trailing space or TAB in the URI, a variant tag as the last line.
  for (const std::string master : {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nm.m3u8 \n", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nm.m3u8\t\n",
                                   "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1"}) {
    EXPECT_FALSE(select(master)) << master;
  }
}

TEST(CastCaptionPlaylists, TheMediaPlaylistIsAnEndedVODOfFragments) {
  const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-MAP:URI=\"init.mp4\"\n";
  const auto parse = [](const std::string& text) { return Manifest::parseMedia(text, originURL); };
  const auto media = parse(head + "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:6.006,Part one\nA.M4S\n#EXT-X-VERSION:7\n#EXTINF:2,\nb.m4s?x=1\n#EXT-X-ENDLIST\n# after\n\n");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->initializationURL.text(), "http://origin.example:8096/videos/1/init.mp4");
  EXPECT_EQ(media->firstSegmentURL.text(), "http://origin.example:8096/videos/1/A.M4S");
  EXPECT_DOUBLE_EQ(media->firstSegmentDuration, 6.006);
  EXPECT_DOUBLE_EQ(media->duration, 8.006);
  const auto crlf = parse("#EXTM3U\r\n#EXT-X-TARGETDURATION:7\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n#EXT-X-MAP:URI=\"i.mp4\"\r\n#EXTINF:1,\r\na.m4s\r\n#EXT-X-ENDLIST\r\n");
  EXPECT_TRUE(crlf);

  struct Case {
    std::string text;
    ManifestFailure failure;
  };
  const std::string segment = "#EXTINF:6,\na.m4s\n";
  const std::vector<Case> cases{
      {head + segment, ManifestFailure::unsupported},                                       // no end
      {"#EXTM3U\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-MAP:URI=\"i.mp4\"\n" + segment + "#EXT-X-ENDLIST\n",
       ManifestFailure::unsupported},                                                        // media sequence 1
      {head + "#EXT-X-PLAYLIST-TYPE:EVENT\n" + segment + "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-MAP:URI=\"i.mp4\"\n" + segment + "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXT-X-TARGETDURATION:7\n" + segment + "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},  // repeated
      {head + "#EXT-X-DISCONTINUITY\n" + segment + "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXT-X-KEY:METHOD=NONE\n" + segment + "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXTINF:6,\na.ts\n#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXTINF:0,\na.m4s\n#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXTINF:6\na.m4s\n#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXTINF:inf,\na.m4s\n#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXTINF:6,\n#EXTINF:6,\na.m4s\n#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + segment + "#EXT-X-ENDLIST\n" + segment, ManifestFailure::unsupported},        // after the end
      {head + "#EXT-X-MAP:URI=\"j.mp4\"\n" + segment + "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"1@0\"\n" + segment +
           "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:0\n" + segment + "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXTINF:6,\nhttp://elsewhere.example/a.m4s\n#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {head + "#EXTM3U\n" + segment + "#EXT-X-ENDLIST\n", ManifestFailure::unsupported},
      {"#EXTM3U \n" + segment, ManifestFailure::unsupported},
      {head + "#EXTINF:6,\na.m4s\rb\n#EXT-X-ENDLIST\n", ManifestFailure::unsupported},     // a lone CR
      {head + std::string("#EXTINF:6,\na.m4s\0\n#EXT-X-ENDLIST\n", 32), ManifestFailure::limitExceeded},
      {head + "#EXTINF:604800,\na.m4s\n#EXTINF:0.001,\nb.m4s\n#EXT-X-ENDLIST\n", ManifestFailure::limitExceeded},
  };
  for (const auto& c : cases) {
    const auto out = parse(c.text);
    EXPECT_TRUE(!out && out.error() == c.failure) << c.text;
  }
  EXPECT_TRUE(parse(head + "#EXTINF:604000,\na.m4s\n#EXTINF:800,\nb.m4s\n#EXT-X-ENDLIST\n"));  // exactly seven days
}

}  // namespace
}  // namespace tamsel::player
