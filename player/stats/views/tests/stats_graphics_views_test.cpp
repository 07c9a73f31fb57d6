// The playback path diagram and the caption window views on Qt's offscreen platform: their widget
// trees for a network and a local sample, the bars' places and hover, and one snapshot of both on a
// dark card (with the overlay host's panel over a view at both levels) for review.
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/stats/tests/sampler_rig.h"
#include "player/stats/views/path_flow.h"
#include "player/stats/views/stats_overlay_host.h"
#include "player/stats/views/stats_overlay_panel.h"
#include "player/stats/views/window_timeline.h"

namespace tamsel::player::stats_views {
namespace {
namespace kit = platform::ui::testing;

struct GraphicsViewsTest : kit::ViewTest {
  testing::SamplerRig r;
  StatsOverlayState state{*r.rig.defaults, std::nullopt};
};

const WallTime now = WallTime{} + std::chrono::hours(24 * 365 * 50);

using testing::engineStream;

CaptionWindowRecord window(double from, double to, std::optional<double> total, std::vector<std::optional<std::string>> languages = {}) {
  CaptionWindowRecord w;
  w.fromSample = static_cast<std::int64_t>(from * 16000);
  w.toSample = static_cast<std::int64_t>(to * 16000);
  w.totalSeconds = total;
  w.reached = from + 4;
  w.started = now - std::chrono::milliseconds(2100);
  w.languages = std::move(languages);
  if (total) w.outcome = "done", w.firstSegmentSeconds = 0.6;
  return w;
}

StatsSample networkSample() {
  StatsSample s;
  s.playhead = 100;
  s.lookAhead = 59.9;
  s.http = HTTPByteSource::Stats{};
  s.http->maxBlocks = 64;
  s.captionsOn = true;
  s.engine = EngineSnapshot{};
  s.engine->demux.generation = 3;
  s.engine->demux.queuesFull = true;
  s.engine->video = engineStream(700, 600, "hardware decode → display");
  s.engine->audio =
      engineStream(12, 600, "decode → resample at 48 kHz → channel map → loudness → output queue → the output device");
  s.windows = {window(60, 90, 12.0, {"en", "en", std::nullopt, "en"}), window(90, 120, 4.0, {"en", "de"}),
               window(120, 150, std::nullopt), window(600, 630, 1.0)};
  s.windows[3].languages = {"en"};
  return s;
}

QStringList texts(QWidget& line) {
  QStringList shown;
  for (auto* label : line.findChildren<QLabel*>()) shown << label->text();
  return shown;
}

TEST_F(GraphicsViewsTest, PathFlowLines) {
  const StatsSample s = networkSample();
  PathFlow flow(*s.engine, s);
  flow.setFixedWidth(368);
  flow.show();
  kit::settle();
  auto* source = kit::find(flow, "pathSource");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(texts(*source), (QStringList{"server", "1 MiB ranges", "▸", "cache", "64 MiB", "▸", "demux", "gen 3", "gate full"}));
  auto* video = kit::find(flow, "pathVideo");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(kit::find<QLabel>(*video, "count")->text(), "700/600");
  auto* audio = kit::find(flow, "pathAudio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(texts(*audio).front(), "├");
  // The long route, wider than its line, wraps whole onto the lines it needs.
  auto* route = kit::find<QLabel>(*audio, "route");
  EXPECT_LT(route->width(), route->fontMetrics().horizontalAdvance(route->text()));
  EXPECT_GE(route->height(), route->heightForWidth(route->width()));
  EXPECT_GT(route->height(), route->fontMetrics().height() + 2);
  auto* captions = kit::find(flow, "pathCaptions");
  ASSERT_NE(captions, nullptr);
  EXPECT_EQ(texts(*captions), (QStringList{"└", "captions", "16 kHz mono", "▸", "…"}));

  // A local file without video, captions off: no cache, the audio line closes the diagram.
  StatsSample local;
  local.engine = EngineSnapshot{};
  local.engine->audio = engineStream(1, 600, "decode");
  PathFlow plain(*local.engine, local);
  EXPECT_EQ(texts(*kit::find(plain, "pathSource")), (QStringList{"file", "▸", "demux", "gen 0", "reading"}));
  EXPECT_EQ(kit::find(plain, "pathVideo"), nullptr);
  EXPECT_EQ(kit::find(plain, "pathCaptions"), nullptr);
  EXPECT_EQ(texts(*kit::find(plain, "pathAudio")).front(), "└");
}

TEST_F(GraphicsViewsTest, TimelineBarsHoverAndWindowLine) {
  const StatsSample s = networkSample();
  WindowTimeline timeline(s, state, now);
  timeline.setFixedWidth(450);  // a point a second: x = t − 70
  WindowLine line(s, state, now);
  timeline.show();
  line.show();
  kit::settle();
  EXPECT_EQ(timeline.height(), 38 + 8);
  auto* first = kit::find<WindowBar>(timeline, "windowBar960000");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->geometry(), QRect(0, 16, 20, 14));  // cut at the strip's left edge
  auto* running = kit::find<WindowBar>(timeline, "windowBar1920000");
  EXPECT_EQ(running->geometry(), QRect(50, 16, 4, 14));  // reached 124 s
  EXPECT_TRUE(kit::find<WindowBar>(timeline, "windowBar9600000")->isHidden());  // past the strip's end

  auto* title = kit::find<QLabel>(line, "windowLine1");
  EXPECT_TRUE(title->text().contains("120.0–150.0 s"));
  EXPECT_TRUE(title->text().contains("(current; hover another)"));
  EXPECT_EQ(kit::find<QLabel>(line, "windowLine2")->text(), "first … · total 2.10 s… · 0 seg");

  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(first, &enter);
  EXPECT_EQ(state.hotWindow(), 960000);
  EXPECT_TRUE(first->hot());
  EXPECT_TRUE(title->text().contains("60.0–90.0 s"));
  EXPECT_FALSE(title->text().contains("hover another"));
  EXPECT_EQ(kit::find<QLabel>(line, "windowLine2")->text(), "first 600 ms · total 12.00 s · 4 seg (en 3, none 1)");
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(first, &leave);
  EXPECT_EQ(state.hotWindow(), std::nullopt);
  EXPECT_FALSE(first->hot());

  state.setSources(true);  // Option held: taller, for the first-segment lines
  EXPECT_EQ(timeline.height(), 44 + 8);
}

// A later sample keeps the bars of the windows it still has (the running one, finished since, stops
// moving); a window gone takes its bar with it, and the line follows.
TEST_F(GraphicsViewsTest, TimelineAndLineFollowALaterSample) {
  StatsSample s = networkSample();
  WindowTimeline timeline(s, state, now);
  timeline.setFixedWidth(450);
  WindowLine line(s, state, now);
  timeline.show();
  line.show();
  kit::settle();
  auto* running = kit::find<WindowBar>(timeline, "windowBar1920000");
  ASSERT_NE(running, nullptr);
  EXPECT_TRUE(running->animating());
  EXPECT_FALSE(kit::find<WindowBar>(timeline, "windowBar1440000")->animating());
  auto* title = kit::find<QLabel>(line, "windowLine1");
  EXPECT_TRUE(title->text().contains("(current; hover another)"));

  s.windows[2].totalSeconds = 3.0;
  s.windows[2].outcome = "done";
  s.windows[2].firstSegmentSeconds = 0.5;
  s.windows.erase(s.windows.begin());
  timeline.setSample(s, now);
  line.setSample(s, now);
  EXPECT_EQ(kit::find<WindowBar>(timeline, "windowBar1920000"), running);
  EXPECT_FALSE(running->animating());
  EXPECT_EQ(kit::find<WindowBar>(timeline, "windowBar960000"), nullptr);
  EXPECT_EQ(timeline.findChildren<WindowBar*>().size(), 3);
  EXPECT_FALSE(title->text().contains("current")) << title->text().toStdString();
}

TEST_F(GraphicsViewsTest, Snapshot) {
  const StatsSample s = networkSample();
  QWidget card;
  card.setAutoFillBackground(true);
  QPalette palette = card.palette();
  palette.setColor(QPalette::Window, brand::ink());
  card.setPalette(palette);
  card.setFixedWidth(392);
  auto* column = new QVBoxLayout(&card);
  column->setContentsMargins(12, 10, 12, 10);
  column->addWidget(new PathFlow(*s.engine, s, &card));
  auto* timeline = new WindowTimeline(s, state, now, &card);
  column->addWidget(timeline);
  column->addWidget(new WindowLine(s, state, now, &card));
  card.show();
  kit::settle();
  for (auto* bar : timeline->findChildren<WindowBar*>()) bar->setTime(0.3);
  kit::snapshot(card, "player_stats_overlay", "path_and_windows");

  // The host's panel over a dark view, compact then full.
  r.rig.open(testing::fixtureSource("two-tracks.mp4"));
  QWidget screen;
  screen.setAutoFillBackground(true);
  screen.setPalette(palette);
  screen.resize(1280, 800);
  screen.show();
  StatsOverlayState shown(*r.rig.defaults, std::nullopt);
  auto host = statsOverlay(screen, r.stats.get(), &shown, {{&r.rig.clock, &r.rig.actor, r.rig.defaults.get()}, makeStatsPanel});
  shown.setLevel(StatsOverlayState::Level::compact);
  r.advance(0.5);
  kit::settle();
  ASSERT_NE(host->panel(), nullptr);
  auto* position = kit::find<QLabel>(*host->panel(), "statsPosition");
  ASSERT_NE(position, nullptr);
  EXPECT_TRUE(position->text().contains("0:00 / 0:10 · ")) << position->text().toStdString();
  kit::snapshot(screen, "player_stats_overlay", "host_compact");
  shown.setLevel(StatsOverlayState::Level::full);
  r.advance(0.5);
  kit::settle();
  EXPECT_NE(kit::find(*host->panel(), "pathFlow"), nullptr);
  kit::snapshot(screen, "player_stats_overlay", "host_full");
  host.reset();
}

}  // namespace
}  // namespace tamsel::player::stats_views
