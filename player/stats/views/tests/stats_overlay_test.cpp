// The statistics panel on Qt's offscreen platform over one fixed sample: at compact (header, identity,
// compact rows and two key hints, as tall as its content) and at full (seven sections, two of them
// folded, four hints and the developer legend), with stand-in parts marking where the gutter axis,
// the path diagram and the caption-window views go. Written as PNGs over a dark backdrop for review.
#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/stats/tests/recording_library.h"
#include "player/stats/views/card_shadow.h"
#include "player/stats/views/stats_overlay.h"
#include "player/stats/views/stats_views.h"

namespace tamsel::player::stats_views {
namespace {

namespace kit = platform::ui::testing;
using Second = HTTPByteSource::Second;

StatsSample richSample() {
  SystemProbe::Identity identity;
  identity.appName = "Tamsel";
  identity.appVersion = "1.4";
  identity.os = "Debian GNU/Linux 12 (bookworm)";
  identity.memoryBytes = 17179869184;
  identity.ffmpeg = "5.1.6";
  identity.ffmpegLicense = "LGPL version 2.1 or later";
  StatsSample s(StatsSample::Clock::time_point{}, "nominal", false, identity);
  s.title = "Night Train";
  s.playhead = 724;     // 12:04
  s.duration = 6130;    // 1:42:10
  s.rate = 1;
  s.delivery = "direct play (static file)";
  StreamInfo video;
  video.index = 0;
  video.kind = StreamInfo::Kind::video;
  video.codec = "h264";
  video.width = 1920;
  video.height = 1080;
  StreamInfo audio;
  audio.index = 1;
  audio.kind = StreamInfo::Kind::audio;
  audio.codec = "aac";
  audio.channels = 2;
  audio.sampleRate = 48000;
  s.streams = {video, audio};
  s.videoStream = 0;
  s.audioStream = 1;
  s.formatName = "matroska,webm";
  s.engine = EngineSnapshot{};
  s.engine->playhead = 724;
  s.engine->demux.readThrough = 730;
  s.engine->maxQueueBytes = 64 << 20;
  s.engine->video = EngineSnapshot::Stream{{12, 2 << 20, 64}, {}};
  for (int i = 0; i < 8; ++i) s.throughput.push_back(Second{i, {{ByteReader::playback, 900'000 + i * 40'000}}});
  s.captionsOn = true;
  s.readyThrough = 760;
  s.lookAhead = 60;
  CaptionWindowRecord window;
  window.fromSample = 724 * 16000;
  window.toSample = 739 * 16000;
  window.languages = {"en"};  // still running: no total time
  s.windows = {window};
  s.cpuPercent = 23;
  s.tamselError = "Tamsel is not running";
  return s;
}

QStringList hints(QWidget& panel) {
  QStringList shown;
  for (auto* hint : kit::find(panel, "statsFooter")->findChildren<QWidget*>("statsKey"))
    shown << hint->findChild<QLabel*>("keyCap")->text() + " " + hint->findChild<QLabel*>("keyLabel")->text();
  return shown;
}

QLabel* place(const char* name) {
  auto* stand = new QLabel(name);
  stand->setObjectName(name);
  return stand;
}

// A part that shows its name and the playhead of the last sample it was handed.
class StandIn final : public StatsPanelPart {
 public:
  StandIn(const char* name, const StatsSample& sample) : shown_(new QLabel(this)) {
    setObjectName(name);
    setSample(sample, {});
    new QVBoxLayout(this);
    layout()->addWidget(shown_);
  }
  void setSample(const StatsSample& sample, WallTime) override {
    playhead = sample.playhead;
    shown_->setText(objectName());
  }
  double playhead = 0;

 private:
  QLabel* shown_;
};

StatsOverlayParts standIns(int* made = nullptr) {
  const auto part = [made](const char* name) {
    return [made, name](const StatsSample& sample, StatsOverlayState&, WallTime) -> StatsPanelPart* {
      if (made) ++*made;
      return new StandIn(name, sample);
    };
  };
  return {[] { return place("axisPlace"); }, part("pathFlowPlace"), part("timelinePlace"), part("windowLinePlace")};
}

struct StatsOverlayTest : kit::ViewTest {
  platform::testing::TempFolder folder{"stats-overlay"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::openIn(folder.path(), "standard", clock).value();
  StatsOverlayState state{*defaults, std::nullopt};
  QWidget backdrop;

  StatsOverlayTest() {
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(48, 62, 74));  // a stand-in for the video
    backdrop.setPalette(palette);
    backdrop.resize(440, 760);
  }
};

TEST_F(StatsOverlayTest, CompactThenFullWithFoldedSections) {
  state.setLevel(StatsOverlayState::Level::compact);
  auto* panel = new StatsOverlay(state, standIns(), &backdrop);
  panel->move(24, 24);
  panel->display(richSample(), StatsHistory{});
  backdrop.show();
  kit::settle();

  EXPECT_EQ(hints(*panel), (QStringList{"I hide", "Shift+I everything"}));
  EXPECT_FALSE(kit::isShown(*kit::find(*panel, "statsSections")));
  EXPECT_NE(kit::find(*panel, "axisPlace"), nullptr);
  const QString position = kit::find<QLabel>(*panel, "statsPosition")->text();
  EXPECT_TRUE(position.contains("▶ ")) << position.toStdString();
  EXPECT_TRUE(position.endsWith("12:04 / 1:42:10 · 1.00×")) << position.toStdString();
  EXPECT_TRUE(kit::find<QLabel>(*panel, "statsIdentity")->text().startsWith("direct play (static file) · h264"));
  // Network, read ahead, captions ahead, the speech engine's gap row and CPU.
  auto* compact = kit::find(*panel, "statsCompactRows");
  ASSERT_NE(compact, nullptr);
  EXPECT_EQ(compact->findChildren<QWidget*>("statsRows", Qt::FindDirectChildrenOnly).size(), 5);
  EXPECT_EQ(panel->width(), 392);
  EXPECT_EQ(panel->height(), panel->sizeHint().height());  // as tall as its content
  const int compactHeight = panel->height();
  EXPECT_LT(compactHeight, 400);
  // The shadow sits under the card, in its parent and cut to it, and follows it.
  auto* shadow = kit::find<CardShadow>(backdrop, "statsShadow");
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->geometry(), panel->geometry().adjusted(-32, -32, 32, 32) & backdrop.rect());
  kit::snapshot(backdrop, "player_stats_overlay", "compact");

  // Full, offered the backdrop's height less the margins: seven sections, two folded.
  state.setDeveloper(true);
  state.setLevel(StatsOverlayState::Level::full);
  kit::settle();  // the level's redraw comes after the turn
  panel->resize(392, 712);
  state.toggleSection(3);
  state.toggleSection(5);
  kit::settle();
  EXPECT_EQ(hints(*panel), (QStringList{"I hide", "Shift+I compact", "Alt sources", "Ctrl+C copy"}));
  auto* legend = kit::find(*panel, "statsLegend");
  ASSERT_NE(legend, nullptr);
  EXPECT_EQ(kit::findByText(*legend, "today").size(), 1u);
  EXPECT_EQ(kit::findByText(*legend, "not here").size(), 1u);
  EXPECT_GT(panel->height(), compactHeight);
  for (int n = 1; n <= 7; ++n) {
    auto* section = kit::find<StatsSection>(*panel, QString("statsSection%1").arg(n));
    ASSERT_NE(section, nullptr) << n;
    EXPECT_EQ(section->open(), n != 3 && n != 5) << n;
  }
  const auto headerPart = [&](int n, const char* part) {
    auto* header = kit::find<QAbstractButton>(*panel, QString("statsSectionHeader%1").arg(n));
    auto* text = header ? kit::find<QLabel>(*header, part) : nullptr;
    return text ? text->text() : QString();
  };
  EXPECT_EQ(headerPart(1, "title"), "MEDIA");
  EXPECT_TRUE(headerPart(4, "aside").contains("captioning 724–739")) << headerPart(4, "aside").toStdString();
  // The stand-ins sit in their sections: the path diagram in 2, the caption windows in 4.
  EXPECT_TRUE(kit::find(*panel, "statsSection2")->isAncestorOf(kit::find(*panel, "pathFlowPlace")));
  EXPECT_TRUE(kit::find(*panel, "statsSection4")->isAncestorOf(kit::find(*panel, "timelinePlace")));
  EXPECT_TRUE(kit::find(*panel, "statsSection4")->isAncestorOf(kit::find(*panel, "windowLinePlace")));
  EXPECT_FALSE(kit::isShown(*kit::find(*kit::find(*panel, "statsSection5"), "statsRowBlock")));
  EXPECT_TRUE(kit::isShown(*kit::find(*kit::find(*panel, "statsSection6"), "statsRowBlock")));
  EXPECT_EQ(shadow->geometry(), panel->geometry().adjusted(-32, -32, 32, 32) & backdrop.rect());
  kit::snapshot(backdrop, "player_stats_overlay", "full_folded");

  // A fold survives the next sample; developer off drops the legend.
  state.setDeveloper(false);
  panel->display(richSample(), StatsHistory{});
  kit::settle();
  EXPECT_EQ(kit::find(*panel, "statsLegend"), nullptr);
  EXPECT_FALSE(kit::find<StatsSection>(*panel, "statsSection3")->open());
}

TEST_F(StatsOverlayTest, LeavesOutWhatTheSampleLacks) {
  state.setLevel(StatsOverlayState::Level::full);
  StatsOverlay panel(state, standIns());
  StatsSample s(StatsSample::Clock::time_point{}, "nominal", std::nullopt, SystemProbe::Identity{});
  s.playhead = 75;
  s.rate = 1.5;
  panel.display(s, StatsHistory{});
  EXPECT_TRUE(kit::find<QLabel>(panel, "statsPosition")->text().endsWith("1:15 / — · 1.50×"));
  EXPECT_FALSE(kit::find(panel, "statsIdentity")->isVisibleTo(&panel));
  EXPECT_EQ(kit::find(panel, "pathFlowPlace"), nullptr);  // no engine snapshot
  EXPECT_EQ(kit::find(panel, "timelinePlace"), nullptr);  // no caption windows
  EXPECT_EQ(kit::find(panel, "windowLinePlace"), nullptr);
  EXPECT_NE(kit::find(panel, "statsSection7"), nullptr);
  // Empty parts leave their places out.
  StatsOverlay bare(state, StatsOverlayParts{});
  bare.display(richSample(), StatsHistory{});
  EXPECT_EQ(kit::find(bare, "axisPlace"), nullptr);
  EXPECT_NE(kit::find(bare, "statsSection2"), nullptr);
}

// The graphics are made at the first drawing that has their places, then kept and handed each later
// sample; a sample without caption windows drops the caption parts.
TEST_F(StatsOverlayTest, KeepsItsGraphicsBetweenSamples) {
  state.setLevel(StatsOverlayState::Level::full);
  int made = 0;
  StatsOverlay panel(state, standIns(&made));
  StatsSample s = richSample();
  panel.display(s, StatsHistory{});
  ASSERT_EQ(made, 3);
  auto* path = kit::find<StandIn>(panel, "pathFlowPlace");
  auto* timeline = kit::find<StandIn>(panel, "timelinePlace");
  ASSERT_NE(path, nullptr);
  ASSERT_NE(timeline, nullptr);
  s.playhead += 0.5;
  panel.display(s, StatsHistory{});
  EXPECT_EQ(made, 3);
  EXPECT_EQ(kit::find<StandIn>(panel, "pathFlowPlace"), path);
  EXPECT_EQ(kit::find<StandIn>(panel, "timelinePlace"), timeline);
  EXPECT_EQ(path->playhead, s.playhead);
  EXPECT_EQ(timeline->playhead, s.playhead);
  EXPECT_EQ(kit::find<StandIn>(panel, "windowLinePlace")->playhead, s.playhead);

  s.windows.clear();
  panel.display(s, StatsHistory{});
  kit::settle();  // the deletions
  EXPECT_EQ(kit::find(panel, "timelinePlace"), nullptr);
  EXPECT_EQ(kit::find(panel, "windowLinePlace"), nullptr);
  EXPECT_EQ(kit::find<StandIn>(panel, "pathFlowPlace"), path);
  s.windows = richSample().windows;  // back: made again, in their places
  panel.display(s, StatsHistory{});
  EXPECT_EQ(made, 5);
  auto* content = kit::find(panel, "statsCaptionsContent");
  ASSERT_NE(content, nullptr);
  const auto at = [&](const char* name) {
    return content->layout()->indexOf(kit::find(panel, name)->parentWidget());
  };
  EXPECT_EQ(at("timelinePlace"), 1);
  EXPECT_EQ(at("windowLinePlace"), 2);
}

// The shadow's image: dark below the card (it falls 10 points down), clear on the card itself and
// beyond the blur.
struct CardShadowTest : kit::ViewTest {};

TEST_F(CardShadowTest, FallsBelowTheCardAndLeavesItClear) {
  const QImage image = CardShadow::image(QSize(100, 50), 14);
  ASSERT_EQ(image.size(), QSize(164, 114));
  const int m = CardShadow::margin;
  EXPECT_EQ(image.pixelColor(m + 50, m + 25).alpha(), 0);     // the card
  EXPECT_GT(image.pixelColor(m + 50, m + 50 + 6).alpha(), 20);  // just below it
  EXPECT_LT(image.pixelColor(m + 50, m - 6).alpha(), image.pixelColor(m + 50, m + 50 + 6).alpha());  // less above
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

// Over the sampler: each published sample redraws the panel, a sample and its history pushed in the
// same turn once.
TEST_F(StatsOverlayTest, FollowsTheSampler) {
  player::testing::ModelRig rig;
  player::testing::RecordingLibrary library{rig};
  PlayerStats::Environment environment;
  environment.main = &rig.actor;
  environment.clock = &rig.clock;
  environment.ledger = &rig.ledger;
  environment.cacheStats = [] { return JellyfinCache::Stats{}; };
  PlayerStats stats(library, environment);
  state.setLevel(StatsOverlayState::Level::compact);
  {
    StatsOverlay panel(stats, state, StatsOverlayParts{});
    const auto engineRow = [&] {
      // The second row in the block's order (a row made again is its block's newest child).
      return kit::find(panel, "statsCompactRows")->layout()->itemAt(1)->widget()->findChild<QLabel*>("value")->text();
    };
    EXPECT_EQ(engineRow(), "—");  // no sample taken yet
    EXPECT_EQ(panel.drawings(), 1u);
    stats.tick();  // the first tick publishes a sample only
    kit::settle();
    EXPECT_EQ(panel.drawings(), 2u);
    EXPECT_EQ(engineRow(), "not connected");
    rig.clock.advance(std::chrono::milliseconds(500));
    stats.tick();  // a sample and its history
    kit::settle();
    EXPECT_EQ(panel.drawings(), 3u);
    state.setLevel(StatsOverlayState::Level::full);
    state.setSources(true);  // both in one turn: one redraw
    kit::settle();
    EXPECT_EQ(panel.drawings(), 4u);
    EXPECT_TRUE(kit::find(panel, "statsSections")->isVisibleTo(&panel));
  }
  rig.actor.runPending();
}

}  // namespace
}  // namespace tamsel::player::stats_views
