#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "player/cast/webvtt_segment_plan.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using Plan = AirPlaySubtitleSegmentPlan;
using SubtitleFailure = AirPlaySubtitleFailure;
constexpr double inf = std::numeric_limits<double>::infinity();
using testing::nan;
const std::string header = "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:0\n\n";

using testing::cue;

Plan plan(double duration, double segment = 6) { return *Plan::make(duration, segment); }

TEST(AirPlaySubtitleCue, TimesThenTextAreChecked) {
  struct Case {
    double start, end;
    std::size_t textBytes;
    std::optional<SubtitleFailure> failure;
  };
  for (const Case& c : std::vector<Case>{{0, 1, 0, std::nullopt},
                                         {0, 604800, 16384, std::nullopt},
                                         {nan, 1, 0, SubtitleFailure::invalidCue},
                                         {0, inf, 0, SubtitleFailure::invalidCue},
                                         {-0.5, 1, 0, SubtitleFailure::invalidCue},
                                         {2, 2, 0, SubtitleFailure::invalidCue},
                                         {0, 604800.001, 0, SubtitleFailure::invalidCue},
                                         {0, 1, 16385, SubtitleFailure::resourceLimit},
                                         {2, 1, 16385, SubtitleFailure::invalidCue}}) {
    const auto made = AirPlaySubtitleCue::make(c.start, c.end, std::string(c.textBytes, 'x'));
    EXPECT_EQ(made ? std::nullopt : std::optional(made.error()), c.failure) << c.start << " " << c.end;
  }
}

TEST(AirPlaySubtitleSegmentPlan, ConstructionLimits) {
  struct Case {
    double duration, segment;
    std::optional<SubtitleFailure> failure;
  };
  for (const Case& c : std::vector<Case>{{0, 6, SubtitleFailure::invalidDuration},
                                         {-1, 6, SubtitleFailure::invalidDuration},
                                         {inf, 6, SubtitleFailure::invalidDuration},
                                         {nan, 6, SubtitleFailure::invalidDuration},
                                         {604800.001, 6, SubtitleFailure::invalidDuration},
                                         {604800, 3600, std::nullopt},
                                         {10, 0.0009, SubtitleFailure::invalidSegmentDuration},
                                         {10, 3600.001, SubtitleFailure::invalidSegmentDuration},
                                         {10, nan, SubtitleFailure::invalidSegmentDuration},
                                         {600000, 6, std::nullopt},
                                         {604800, 6, SubtitleFailure::resourceLimit}}) {
    const auto made = Plan::make(c.duration, c.segment);
    EXPECT_EQ(made ? std::nullopt : std::optional(made.error()), c.failure) << c.duration << " / " << c.segment;
  }
  EXPECT_EQ(plan(600000).segmentCount(), 100000);
  EXPECT_EQ(plan(10, 0.001).segmentMilliseconds(), 1);
  EXPECT_EQ(plan(10.0004).durationMilliseconds(), 10001);
  EXPECT_EQ(plan(10.0004).duration(), 10.001);
}

TEST(AirPlaySubtitleSegmentPlan, IntervalsPlaylistAndNames) {
  const Plan p = plan(13.5);
  EXPECT_EQ(p.interval(2), (Plan::Interval{12.0, 13.5}));
  EXPECT_EQ(p.interval(3).error(), SubtitleFailure::invalidIndex);
  EXPECT_EQ(p.interval(-1).error(), SubtitleFailure::invalidIndex);
  EXPECT_EQ(p.playlist(),
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXTINF:6.000,\nsubtitle-0.vtt\n#EXTINF:6.000,\nsubtitle-1.vtt\n#EXTINF:1.500,\nsubtitle-2.vtt\n"
            "#EXT-X-ENDLIST\n");
  EXPECT_TRUE(plan(20, 6.5).playlist()->find("#EXT-X-TARGETDURATION:7\n") != std::string::npos);
  EXPECT_EQ(p.segmentIndex("subtitle-2.vtt"), 2);
  EXPECT_EQ(p.segmentIndex("subtitle-0.vtt"), 0);
  for (const char* name : {"subtitle-3.vtt", "subtitle-02.vtt", "subtitle-.vtt", "subtitle-+1.vtt", "subtitle-1.VTT",
                           "Subtitle-1.vtt", "subtitle-00000000000000000001.vtt"}) {
    EXPECT_FALSE(p.segmentIndex(name)) << name;
  }
}

TEST(AirPlaySubtitleSegmentPlan, WebVTTWritesOverlappingCuesUnclippedAndSorted) {
  const Plan p = plan(13.5);
  const std::vector<AirPlaySubtitleCue> cues = {
      cue(4, 8, "across"),       cue(12, 20, "tail"),   cue(0.0625, 1, "rounded"), cue(1.0001, 1.0004, "gone"),
      cue(2, 3, ""),             cue(13.5, 14, "late"), cue(9, 10, "a"),           cue(9, 10, "B"),
      cue(9, 10, "B"),
  };
  EXPECT_EQ(p.webVTT(0, cues), header + "00:00:00.063 --> 00:00:01.000\nrounded\n\n00:00:04.000 --> 00:00:08.000\nacross\n\n");
  EXPECT_EQ(p.webVTT(1, cues), header +
                                   "00:00:04.000 --> 00:00:08.000\nacross\n\n"
                                   "00:00:09.000 --> 00:00:10.000\nB\n\n00:00:09.000 --> 00:00:10.000\nB\n\n"
                                   "00:00:09.000 --> 00:00:10.000\na\n\n");
  EXPECT_EQ(p.webVTT(2, cues), header + "00:00:12.000 --> 00:00:13.500\ntail\n\n");
  EXPECT_EQ(p.webVTT(2, {}), header);
  EXPECT_EQ(header.size(), 52u);
  EXPECT_EQ(p.webVTT(3, cues).error(), SubtitleFailure::invalidIndex);

  const std::vector<AirPlaySubtitleCue> many(10001, cue(100, 101, "x"));
  EXPECT_EQ(p.webVTT(0, many).error(), SubtitleFailure::resourceLimit);  // none lies in the segment
  const std::vector<AirPlaySubtitleCue> heavy(65, cue(100, 101, std::string(16384, 'x')));
  EXPECT_EQ(p.webVTT(0, heavy).error(), SubtitleFailure::resourceLimit);  // 65 × 16 KiB > 1 MiB
  const std::vector<AirPlaySubtitleCue> fits(64, cue(0, 1, std::string(16384, 'x')));
  EXPECT_TRUE(p.webVTT(0, fits).has_value());

  const Plan week = plan(604800, 3600);
  EXPECT_EQ(week.webVTT(100, std::vector{cue(360000, 360001, "h")}),
            header + "100:00:00.000 --> 100:00:01.000\nh\n\n");
  EXPECT_EQ(webVTTTimestamp(604800000), "168:00:00.000");
}

TEST(AirPlaySubtitleSegmentPlan, PayloadEscaping) {
  struct Case {
    std::string text, payload;
  };
  for (const Case& c : std::vector<Case>{{"x < y", "x &lt; y"},
                                         {"a&b --> c", "a&amp;b --&gt; c"},
                                         {"one\r\ntwo\rthree", "one\ntwo\nthree"},
                                         {"one\n\ntwo", "one\n\u200b\ntwo"},
                                         {"a\tb", "a b"},
                                         {"   ", "   \u200b"},
                                         {"\n", "\u200b\n\u200b"},
                                         {"x\u0085y\u2028z\u2029\x7f", "x y z  "},
                                         {"caf\u00e9 \u4e2d", "caf\u00e9 \u4e2d"}}) {
    EXPECT_EQ(webVTTPayload(c.text), c.payload) << c.text;
  }
}

// Independent readers: python's m3u8 and webvtt packages parse what the plan writes.
TEST(AirPlaySubtitleSegmentPlan, PythonReadersParseThePlaylistAndASegment) {
  platform::testing::TempFolder folder("airplay-vtt");
  const Plan p = plan(13.5);
  const auto playlistPath = folder.path() / "subtitles.m3u8";
  const auto vttPath = folder.path() / "subtitle-1.vtt";
  std::ofstream(playlistPath) << *p.playlist();
  std::ofstream(vttPath) << *p.webVTT(1, std::vector{cue(4, 8, "across\n\nlines"), cue(9, 10, "x < y")});
  const std::string script =
      "import m3u8, webvtt\n"
      "pl = m3u8.load('" + playlistPath.string() + "')\n"
      "assert pl.is_endlist and pl.target_duration == 6 and pl.playlist_type == 'vod', pl.dumps()\n"
      "assert [s.uri for s in pl.segments] == ['subtitle-0.vtt', 'subtitle-1.vtt', 'subtitle-2.vtt']\n"
      "assert [s.duration for s in pl.segments] == [6.0, 6.0, 1.5]\n"
      "cues = webvtt.read('" + vttPath.string() + "')\n"
      "assert [(c.start, c.end) for c in cues] == [('00:00:04.000', '00:00:08.000'), ('00:00:09.000', '00:00:10.000')]\n"
      "assert cues[0].text == 'across\\n\\u200b\\nlines' and cues[1].text == 'x &lt; y', [c.text for c in cues]\n";
  const auto scriptPath = folder.path() / "check.py";
  std::ofstream(scriptPath) << script;
  EXPECT_EQ(std::system((std::string(TAMSEL_PYTHON) + " '" + scriptPath.string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace tamsel::player
