// The statistics views on Qt's offscreen platform: a row list with every kind of row and gutter,
// a folded and an open section, the server card and the activity mark, checked by their widget
// trees and pixels and written as one snapshot for review; the gutter axis over the rows' gutter
// column at several widths; the mark's wave on a clock the test moves.
#include <cmath>
#include <numbers>

#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/stats/views/stats_views.h"

namespace tamsel::player::stats_views {
namespace {

namespace kit = platform::ui::testing;

struct StatsViewsTest : kit::ViewTest {
  platform::testing::TempFolder folder{"stats-views"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> defaults = [this] {
    auto opened = platform::UserDefaults::openIn(folder.path(), "standard", clock);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }();
  StatsOverlayState state{*defaults, std::nullopt};
};

const QColor panelColour(12, 11, 9);

QWidget* darkPanel(QWidget& panel) {
  panel.setAutoFillBackground(true);
  QPalette palette = panel.palette();
  palette.setColor(QPalette::Window, panelColour);
  panel.setPalette(palette);
  return &panel;
}

StatsRow metric(std::string label, Gutter gutter) {
  return StatsRow{StatsRow::Metric{std::move(label), "1", "s", std::move(gutter), "source", false, false}};
}

std::vector<StatsRow> rows() {
  using Second = HTTPByteSource::Second;
  ServerWatch::State server;
  server.server = "http://media.local:8096";
  server.remoteAddress = "192.168.1.20";
  server.remotePort = 8096;
  server.place = GeoDatabase::Place{"Germany", "DE", false, std::nullopt};
  return {
      StatsRow{StatsRow::Metric{"Read ahead", "12.5", "s", Gutter{Gutter::Line{{1, 2, std::nullopt, 4, 12}, 10, 5}},
                                "EngineSnapshot demux", false, false}},
      StatsRow{StatsRow::Metric{"All readers", std::nullopt, "Mb/s",
                                Gutter{Gutter::Stack{{Second{1, {{ByteReader::playback, 10}, {ByteReader::captions, 5}}}}}},
                                "HTTPByteSource throughput ring", false, false}},
      StatsRow{StatsRow::Metric{"Block cache", "9", "MiB", Gutter{Gutter::Gauge{9, 64}}, "cache", false, true}},
      StatsRow{StatsRow::Metric{"CPU", "12", "%", Gutter{Gutter::Bars{{10, 20, 5}, 100, false}}, "getrusage", false, false}},
      StatsRow{StatsRow::Text{"GPU", "not readable from here", "no utilisation counter", true, false}},
      StatsRow{StatsRow::Fact{"Codec", "h264", "StreamInfo", true}},
      StatsRow{StatsRow::Server{server}},
  };
}

// The pixel height a label's font is drawn at: the Part's sizes are view points, one to a pixel.
int pixels(const QWidget* widget) { return QFontInfo(widget->font()).pixelSize(); }

TEST_F(StatsViewsTest, RowsSectionsCardAndMark) {
  state.setSources(true);
  state.setDeveloper(true);

  QWidget panel;
  darkPanel(panel);
  auto* layout = new QVBoxLayout(&panel);
  auto* mark = new StrokesMark(true, clock, &panel);
  layout->addWidget(mark);
  auto* network = new QWidget;
  auto* stacked = new QVBoxLayout(network);
  stacked->setContentsMargins(0, 0, 0, 0);
  stacked->setSpacing(0);
  stacked->addWidget(new GutterAxis(network));
  stacked->addWidget(new StatsRows(rows(), state, network));
  auto* open = new StatsSection(1, "Network", QString("8.7 Mb/s"), state, network, &panel);
  auto* folded = new StatsSection(2, "Captions", std::nullopt, state, new StatsRows(rows(), state), &panel);
  layout->addWidget(open);
  layout->addWidget(folded);
  auto* header = panel.findChild<QAbstractButton*>("statsSectionHeader2");
  ASSERT_NE(header, nullptr);
  header->click();  // folds section 2
  EXPECT_EQ(state.folded(), std::set<int>{2});
  EXPECT_FALSE(folded->open());
  EXPECT_TRUE(open->open());
  panel.resize(408, panel.sizeHint().height());
  panel.show();
  kit::snapshot(panel, "player_stats_views", "rows_sections_card_mark");

  // The open section's rows: "—" for the absent value, sources shown, the gap row's in the warning tint.
  auto* list = open->findChild<StatsRows*>("statsRows");
  ASSERT_NE(list, nullptr);
  auto* second = list->findChild<QWidget*>("statsRow1");
  ASSERT_NE(second, nullptr);
  auto* dash = second->findChild<QLabel*>("value");
  EXPECT_EQ(dash->text(), "—");
  EXPECT_EQ(pixels(dash), 12);
  EXPECT_EQ(pixels(list->findChild<QLabel*>("label")), 12);  // 11.5 points, drawn at a whole pixel size
  EXPECT_EQ(list->findChildren<QLabel*>("gapSource").size(), 1);
  EXPECT_EQ(list->findChildren<QWidget*>("gapDot").size(), 1);
  EXPECT_EQ(list->findChildren<QWidget*>("dot").size(), 5);
  EXPECT_EQ(list->findChildren<QLabel*>("source").size(), 5);  // every row but the card and the gap row
  auto* card = list->findChild<ServerCard*>("serverCard");
  ASSERT_NE(card, nullptr);
  auto* name = card->findChild<QLabel*>("name");
  EXPECT_EQ(name->text(), "media.local");
  EXPECT_EQ(name->font().weight(), QFont::DemiBold);
  EXPECT_EQ(pixels(name), 12);
  EXPECT_EQ(card->findChild<QLabel*>("where")->text(), "Germany · 192.168.1.20:8096");
  EXPECT_NE(card->findChild<QLabel*>("attribution"), nullptr);

  // The card's faint background lies 4 points inside the row at top and bottom: white at 3 % lifts the
  // dark panel by about 7 levels there and not at all outside it.
  const QImage image = panel.grab().toImage();
  const QPoint origin = card->mapTo(&panel, QPoint(0, 0));
  const QColor outside = image.pixelColor(origin + QPoint(card->width() / 2, 1));
  const QColor inside = image.pixelColor(origin + QPoint(card->width() - 3, card->height() / 2));
  EXPECT_EQ(outside, panelColour);
  EXPECT_NEAR(inside.red() - panelColour.red(), 0.03 * (255 - panelColour.red()), 1.5);
  EXPECT_NEAR(inside.blue() - panelColour.blue(), 0.03 * (255 - panelColour.blue()), 1.5);

  // Headers: the chevron turned down while open, the title in capitals, the aside only when given.
  auto* firstHeader = open->findChild<QAbstractButton*>("statsSectionHeader1");
  EXPECT_EQ(firstHeader->findChild<SectionChevron*>("chevron")->rotation(), 90);
  EXPECT_EQ(header->findChild<SectionChevron*>("chevron")->rotation(), 0);
  auto* title = header->findChild<QLabel*>("title");
  EXPECT_EQ(title->text(), "CAPTIONS");
  EXPECT_EQ(title->palette().color(title->foregroundRole()), brand::textSecondary());
  EXPECT_EQ(header->findChild<QLabel*>("aside"), nullptr);
  EXPECT_EQ(header->findChild<QLabel*>("number")->text(), "2");
  EXPECT_EQ(firstHeader->findChild<QLabel*>("aside")->text(), "8.7 Mb/s");
  EXPECT_TRUE(folded->findChild<QWidget*>("hairline")->isVisible());
  EXPECT_FALSE(folded->findChild<QWidget*>("sectionBody")->isVisible());
  EXPECT_EQ(mark->size(), QSize(23, 14));

  header->click();  // and open again
  EXPECT_TRUE(folded->open());
  EXPECT_TRUE(state.folded().empty());
  EXPECT_EQ(header->findChild<SectionChevron*>("chevron")->rotation(), 90);
  EXPECT_TRUE(folded->findChild<QWidget*>("sectionBody")->isVisible());
}

// "−60 s" starts where the rows' gutters start and "now" ends where they end, at any panel width.
TEST_F(StatsViewsTest, TheAxisLabelsBothEndsOfTheGutterColumn) {
  struct Case {
    int width;
    bool developer;
  };
  for (const Case c : {Case{300, false}, Case{408, false}, Case{408, true}, Case{560, false}}) {
    SCOPED_TRACE(c.width);
    state.setDeveloper(c.developer);
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(0);
    auto* axis = new GutterAxis(&panel);
    layout->addWidget(axis);
    layout->addWidget(new StatsRows({metric("Read ahead", Gutter{Gutter::Bars{{1, 2}, 4, false}}),
                                     metric("Buffer", Gutter{Gutter::None{}})},
                                    state, &panel));
    panel.resize(c.width, 120);
    panel.show();
    auto* oldest = axis->findChild<QLabel*>("oldest");
    auto* newest = axis->findChild<QLabel*>("newest");
    EXPECT_EQ(oldest->text(), QString::fromUtf8("\u221260 s"));
    EXPECT_EQ(newest->text(), "now");
    EXPECT_EQ(pixels(oldest), 9);
    const auto gutters = panel.findChildren<GutterView*>("gutter");
    ASSERT_EQ(gutters.size(), 2);
    for (auto* gutter : gutters) {
      const QRect span(gutter->mapTo(&panel, QPoint(0, 0)), gutter->size());
      EXPECT_EQ(oldest->mapTo(&panel, QPoint(0, 0)).x(), span.left());
      EXPECT_EQ(newest->mapTo(&panel, QPoint(newest->width(), 0)).x(), span.right() + 1);
    }
    EXPECT_EQ(oldest->mapTo(axis, QPoint(0, 0)).y(), 2);
    EXPECT_EQ(axis->height(), oldest->height() + 4);
  }
}

// The wave follows the clock the mark is given, frame by frame, only while busy and shown.
TEST_F(StatsViewsTest, TheMarkWavesOnItsClockWhileBusyAndRestsOtherwise) {
  const auto wave = [](double t, int i) { return 5 + 6 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * (t / 0.9 - 0.17 * i))); };
  QWidget panel;
  StrokesMark mark(true, clock, &panel);
  EXPECT_FALSE(mark.animating());  // not shown yet
  panel.show();
  EXPECT_TRUE(mark.animating());
  // At T ÷ 0.9 whole the first stroke is at sin 0.
  clock.advance(platform::Clock::durationOf(1.8));
  mark.advance();  // the timer's tick
  ASSERT_EQ(mark.heights().size(), 3U);
  EXPECT_NEAR(mark.heights()[0], 8, 1e-9);
  EXPECT_NEAR(mark.heights()[1], 5 + 6 * (0.5 + 0.5 * std::sin(-0.34 * std::numbers::pi)), 1e-9);
  clock.advance(platform::Clock::durationOf(0.225));
  mark.advance();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(mark.heights()[i], wave(2.025, i), 1e-9);
  EXPECT_NEAR(mark.heights()[0], 11, 1e-9);

  mark.setBusy(false);
  EXPECT_FALSE(mark.animating());
  EXPECT_EQ(mark.heights(), (std::vector<double>{7, 10, 7}));
  clock.advance(platform::Clock::durationOf(0.3));
  mark.setBusy(true);  // resumes from the clock's time
  EXPECT_TRUE(mark.animating());
  EXPECT_NEAR(mark.heights()[2], wave(2.325, 2), 1e-9);
  panel.hide();
  EXPECT_FALSE(mark.animating());
  EXPECT_EQ(mark.size(), QSize(23, 14));
}

}  // namespace
}  // namespace tamsel::player::stats_views
