// The statistics views on Qt's offscreen platform: a row list with every kind of row and gutter,
// a folded and an open section, the server card and the activity mark, checked by their widget
// trees and written as one snapshot for review.
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/stats/views/stats_views.h"

namespace tamsel::player::stats_views {
namespace {

namespace kit = platform::ui::testing;
struct StatsViewsTest : kit::ViewTest {};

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

TEST_F(StatsViewsTest, RowsSectionsCardAndMark) {
  platform::testing::TempFolder folder("stats-views");
  platform::ManualClock clock;
  auto defaults = platform::UserDefaults::openIn(folder.path(), "standard", clock);
  ASSERT_TRUE(defaults);
  StatsOverlayState state(**defaults, std::nullopt);
  state.setSources(true);
  state.setDeveloper(true);

  QWidget panel;
  panel.setAutoFillBackground(true);
  QPalette palette = panel.palette();
  palette.setColor(QPalette::Window, QColor(12, 11, 9));
  panel.setPalette(palette);
  auto* layout = new QVBoxLayout(&panel);
  layout->addWidget(new StrokesMark(true, &panel));
  auto* open = new StatsSection(1, "Network", QString("8.7 Mb/s"), state, new StatsRows(rows(), state), &panel);
  auto* folded = new StatsSection(2, "Captions", std::nullopt, state, new StatsRows(rows(), state), &panel);
  layout->addWidget(open);
  layout->addWidget(folded);
  panel.resize(408, 600);
  auto* header = panel.findChild<QPushButton*>("statsSectionHeader2");
  ASSERT_NE(header, nullptr);
  header->click();  // folds section 2
  EXPECT_EQ(state.folded(), std::set<int>{2});
  EXPECT_FALSE(folded->open());
  EXPECT_TRUE(open->open());
  panel.show();
  kit::snapshot(panel, "player_stats_views", "rows_sections_card_mark");

  // The open section's rows: "—" for the absent value, sources shown, the gap row's in the warning tint.
  auto* list = open->findChild<StatsRows*>("statsRows");
  ASSERT_NE(list, nullptr);
  auto* second = list->findChild<QWidget*>("statsRow1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->findChild<QLabel*>("value")->text(), "—");
  EXPECT_EQ(list->findChildren<QLabel*>("gapSource").size(), 1);
  EXPECT_EQ(list->findChildren<QLabel*>("gapDot").size(), 1);
  EXPECT_EQ(list->findChildren<QLabel*>("source").size(), 5);  // every row but the card and the gap row
  auto* card = list->findChild<ServerCard*>("serverCard");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->findChild<QLabel*>("name")->text(), "media.local");
  EXPECT_EQ(card->findChild<QLabel*>("where")->text(), "Germany · 192.168.1.20:8096");
  EXPECT_NE(card->findChild<QLabel*>("attribution"), nullptr);
  EXPECT_TRUE(header->text().startsWith("▸ CAPTIONS"));
  EXPECT_TRUE(open->findChild<QPushButton*>("statsSectionHeader1")->text().contains("8.7 Mb/s"));
  EXPECT_EQ(panel.findChild<StrokesMark*>("strokesMark")->size(), QSize(23, 14));

  header->click();  // and open again
  EXPECT_TRUE(folded->open());
  EXPECT_TRUE(state.folded().empty());
}

}  // namespace
}  // namespace tamsel::player::stats_views
