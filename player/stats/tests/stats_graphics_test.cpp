// The playback path's lines from engine snapshots, and the caption window timeline's placement and
// texts, as tables. The timeline is 450 points wide, so a point is a second: x = t − (playhead − 30).
#include <gtest/gtest.h>

#include "player/stats/playback_path.h"
#include "player/stats/tests/sampler_rig.h"
#include "player/stats/window_timeline_layout.h"

namespace tamsel::player {
namespace {

using testing::engineStream;

TEST(PlaybackPath, LinesFromSnapshots) {
  using Node = PlaybackPath::Node;
  using Branch = PlaybackPath::Branch;
  struct Case {
    const char* name;
    EngineSnapshot engine;
    StatsSample sample;
    PlaybackPath expect;
  };
  std::vector<Case> cases;
  {
    Case c{"a local file, captions off: no cache node, the audio line closes", {}, {}, {}};
    c.engine.demux.generation = 2;
    c.engine.video = engineStream(4, 600, "hardware decode → display");
    c.engine.audio = engineStream(31, 600, "decode → resample");
    c.expect = {{Node{"file", std::nullopt}, Node{"demux", "gen 2"}},
                false,
                Branch{"├", "video", 4, 600, "4/600", "hardware decode → display"},
                Branch{"└", "audio", 31, 600, "31/600", "decode → resample → renderer"},
                std::nullopt};
    cases.push_back(std::move(c));
  }
  {
    Case c{"the server's ranges through the block cache, the gate full, captions from a place", {}, {}, {}};
    c.engine.demux.generation = 3;
    c.engine.demux.queuesFull = true;
    c.engine.video = engineStream(700, 600, "v");
    c.engine.audio = engineStream(0, 0, "a");
    c.sample.http = HTTPByteSource::Stats{};
    c.sample.http->maxBlocks = 64;
    c.sample.captionsOn = true;
    c.sample.captionSource = "this computer";
    c.expect = {{Node{"server", "1 MiB ranges"}, Node{"cache", "64 MiB"}, Node{"demux", "gen 3"}},
                true,
                Branch{"├", "video", 700, 600, "700/600", "v"},
                Branch{"├", "audio", 0, 0, "0/0", "a → renderer"},
                "this computer"};
    cases.push_back(std::move(c));
  }
  {
    Case c{"no video, captions on before a place is chosen", {}, {}, {}};
    c.engine.audio = engineStream(5, 100, "a");
    c.sample.captionsOn = true;
    c.expect = {{Node{"file", std::nullopt}, Node{"demux", "gen 0"}},
                false,
                std::nullopt,
                Branch{"├", "audio", 5, 100, "5/100", "a → renderer"},
                "…"};
    cases.push_back(std::move(c));
  }
  {
    Case c{"video alone still starts with the tee", {}, {}, {}};
    c.engine.video = engineStream(1, 2, "v");
    c.expect = {{Node{"file", std::nullopt}, Node{"demux", "gen 0"}}, false, Branch{"├", "video", 1, 2, "1/2", "v"},
                std::nullopt, std::nullopt};
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaybackPath path = PlaybackPath::of(c.engine, c.sample);
    EXPECT_EQ(path.chain, c.expect.chain);
    EXPECT_EQ(path.gateFull, c.expect.gateFull);
    EXPECT_EQ(path.video, c.expect.video);
    EXPECT_EQ(path.audio, c.expect.audio);
    EXPECT_EQ(path.captions, c.expect.captions);
  }
}

const WallTime now = WallTime{} + std::chrono::hours(24 * 365 * 50);

CaptionWindowRecord timedWindow(double from, double to, std::optional<double> total) {
  CaptionWindowRecord w;
  w.fromSample = static_cast<std::int64_t>(from * 16000);
  w.toSample = static_cast<std::int64_t>(to * 16000);
  w.totalSeconds = total;
  w.reached = from;
  w.started = now - std::chrono::milliseconds(3260);
  if (total) w.outcome = "done";
  return w;
}

// Playhead 100 s: the strip shows 70 … 520 s.
StatsSample timelineSample() {
  StatsSample s;
  s.playhead = 100;
  s.lookAhead = 59.9;
  s.windows = {
      timedWindow(60, 90, 12.0),         // cut at the left edge; took over 10 s
      timedWindow(100, 130, std::nullopt),  // running, nothing reached yet: 0.5 s long, 2 points
      timedWindow(500, 530, 10.0),       // cut at the right edge; exactly 10 s is no warning
      timedWindow(40, 70, 1.0),          // ends where the strip starts: not drawn
      timedWindow(520, 550, 1.0),        // starts where it ends: not drawn
      timedWindow(200, 200.003, 0.4),    // a few milliseconds: still 2 points
  };
  s.windows[5].firstSegmentSeconds = 0.8;
  return s;
}

TEST(WindowTimelineLayout, PlacesWindowsAroundThePlayhead) {
  using Bar = WindowTimelineLayout::Bar;
  using Tone = WindowTimelineLayout::Tone;
  const StatsSample s = timelineSample();
  const std::int64_t hot = s.windows[2].id();
  const auto layout = WindowTimelineLayout::of(s, true, hot, 450, now);
  EXPECT_EQ(layout.height, 44);
  EXPECT_DOUBLE_EQ(layout.playheadX, 30);
  ASSERT_TRUE(layout.lookAheadX);
  EXPECT_NEAR(*layout.lookAheadX, 89.9, 1e-9);
  EXPECT_EQ(layout.lookAheadLabel, "+59");
  const std::vector<Bar> expect = {
      {960000, 0, 20, false, false, "12.0 s", std::nullopt, Tone::warn, 10, 33},
      {1600000, 30, 2, true, false, "3.3 s…", std::nullopt, Tone::running, 30.25, 33},
      {8000000, 430, 20, false, true, "10.0 s", std::nullopt, Tone::plain, 440, 33},
      {3200000, 130, 2, false, false, "0.4 s", "1st 0.8", Tone::plain, 130.0015, 33},
  };
  ASSERT_EQ(layout.bars.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) {
    SCOPED_TRACE(i);
    const Bar& b = layout.bars[i];
    EXPECT_EQ(b.id, expect[i].id);
    EXPECT_NEAR(b.x, expect[i].x, 1e-6);
    EXPECT_NEAR(b.width, expect[i].width, 1e-6);
    EXPECT_EQ(b.running, expect[i].running);
    EXPECT_EQ(b.hot, expect[i].hot);
    EXPECT_EQ(b.time, expect[i].time);
    EXPECT_EQ(b.first, expect[i].first);
    EXPECT_EQ(b.tone, expect[i].tone);
    EXPECT_NEAR(b.labelX, expect[i].labelX, 1e-6);
    EXPECT_EQ(b.labelY, expect[i].labelY);
  }

  // Without sources: 38 points, labels at 29, no first-segment line; a reached running window grows.
  StatsSample reached = s;
  reached.windows[1].reached = 112;
  reached.lookAhead.reset();
  const auto plain = WindowTimelineLayout::of(reached, false, std::nullopt, 450, now);
  EXPECT_EQ(plain.height, 38);
  EXPECT_FALSE(plain.lookAheadX);
  EXPECT_FALSE(plain.lookAheadLabel);
  EXPECT_NEAR(plain.bars[1].width, 12, 1e-9);
  EXPECT_EQ(plain.bars[3].first, std::nullopt);
  for (const auto& b : plain.bars) {
    EXPECT_EQ(b.labelY, 29);
    EXPECT_FALSE(b.hot);
  }
}

TEST(WindowTimelineLayout, HoverKeepsTheBarEnteredLast) {
  testing::SamplerRig r;
  StatsOverlayState state(*r.rig.defaults, std::nullopt);
  WindowTimelineLayout::enter(state, 1);
  WindowTimelineLayout::enter(state, 2);
  WindowTimelineLayout::leave(state, 1);  // A's leave after B's enter
  EXPECT_EQ(state.hotWindow(), 2);
  WindowTimelineLayout::leave(state, 2);
  EXPECT_EQ(state.hotWindow(), std::nullopt);
}

TEST(WindowLineText, ChoosesTheWindowAndWritesItsLines) {
  StatsSample s = timelineSample();
  // Nothing hot: the running window, with the hint.
  auto line = WindowLineText::of(s, std::nullopt, now);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->id, s.windows[1].id());
  EXPECT_EQ(line->range, "100.0–130.0 s ");
  EXPECT_EQ(line->outcome, "running");
  EXPECT_EQ(line->hint, "  (current; hover another)");
  EXPECT_EQ(line->timings, "first … · total 3.26 s… · 0 seg");
  EXPECT_FALSE(line->report);
  // A hot window, also one outside the strip: no hint.
  line = WindowLineText::of(s, s.windows[3].id(), now);
  EXPECT_EQ(line->id, s.windows[3].id());
  EXPECT_EQ(line->outcome, "done");
  EXPECT_EQ(line->hint, std::nullopt);
  // A hot window gone from the sample: the running one, still without the hint.
  line = WindowLineText::of(s, 42, now);
  EXPECT_EQ(line->id, s.windows[1].id());
  EXPECT_EQ(line->hint, std::nullopt);
  // All finished: the latest.
  s.windows[1].totalSeconds = 4;
  line = WindowLineText::of(s, std::nullopt, now);
  EXPECT_EQ(line->id, s.windows[5].id());
  EXPECT_EQ(line->hint, "  (latest; hover another)");
  s.windows.clear();
  EXPECT_FALSE(WindowLineText::of(s, std::nullopt, now));
}

TEST(WindowLineText, TimingsAndReport) {
  CaptionWindowRecord w = timedWindow(0, 30, 2.5);
  w.readySeconds = 0.25;
  w.firstSegmentSeconds = 0.8;
  w.audioSecondsSent = 30;
  for (int i = 0; i < 10; ++i) w.languages.emplace_back("en");
  w.languages.insert(w.languages.begin() + 3, std::nullopt);
  w.languages.emplace_back(std::nullopt);
  EXPECT_EQ(WindowLineText::timingLine(w, 2.5), "ready 250 ms · first 800 ms · total 2.50 s · 12 seg (en 10, none 2) · audio 30.0 s");
  w.languages = {"fr", "de", std::nullopt, "de"};
  EXPECT_EQ(WindowLineText::timingLine(w, 2.5), "ready 250 ms · first 800 ms · total 2.50 s · 4 seg (de 2, fr 1, none 1) · audio 30.0 s");

  struct Case {
    double gate;
    bool warns;
    const char* text;
  };
  for (const Case c : {Case{1.0, false, "gate 1.0 s · encode 0.50 · prefill 0.10 · decode 2.00 s · 3 batches"},
                       Case{1.2, true, "gate 1.2 s · encode 0.50 · prefill 0.10 · decode 2.00 s · 3 batches"}}) {
    StatsSample s;
    s.windows = {w};
    s.windows[0].report = engine::CaptionWindowReport{};
    s.windows[0].report->gateWaitSeconds = c.gate;
    s.windows[0].report->encoderSeconds = 0.5;
    s.windows[0].report->prefillSeconds = 0.1;
    s.windows[0].report->decodeSeconds = 2;
    s.windows[0].report->batches = 3;
    const auto line = WindowLineText::of(s, std::nullopt, now);
    EXPECT_EQ(line->report, c.text);
    EXPECT_EQ(line->reportWarns, c.warns);
  }
}

}  // namespace
}  // namespace tamsel::player
