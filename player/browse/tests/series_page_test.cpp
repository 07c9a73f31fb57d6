// The series page: the season choice table, and against the stand-in the switcher, the rows with
// their marks, a pick of another season, the still's play and the text's link, and a page opened on
// a season.
#include <QApplication>
#include <QEvent>

#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/browse/series_page.h"
#include "player/browse/tests/browse_fixture.h"

namespace tamsel::player::browse::testing {
namespace {

namespace kit = platform::ui::testing;

JellyfinItem season(std::string id, std::optional<bool> played) {
  JellyfinItem item;
  item.id = std::move(id);
  item.type = "Season";
  if (played) item.userData = JellyfinUserData{.played = played};
  return item;
}

TEST(SeriesPageRulesTest, SeasonChoiceSeriesIdAndEpisodeTitles) {
  using M = SeriesPageModel;
  const std::vector<JellyfinItem> playedTwo{season("s1", true), season("s2", true), season("s3", false)};
  EXPECT_EQ(M::chooseSeason({}, playedTwo), "s3");
  EXPECT_EQ(M::chooseSeason({}, {season("s1", true), season("s2", true)}), "s1");
  EXPECT_EQ(M::chooseSeason({}, {season("s1", true), season("s2", std::nullopt)}), "s2");  // no user data: unplayed
  EXPECT_EQ(M::chooseSeason("s1", playedTwo), "s1");  // the given season, played or not
  EXPECT_EQ(M::chooseSeason("gone", {}), "gone");
  EXPECT_EQ(M::chooseSeason({}, {}), std::nullopt);
  JellyfinItem opened = season("s2", {});
  EXPECT_EQ(M::seriesId(opened), "s2");
  opened.seriesId = "show";
  EXPECT_EQ(M::seriesId(opened), "show");
  JellyfinItem episode;
  EXPECT_EQ(episodeTitle(episode), "");
  episode.name = "Pilot";
  EXPECT_EQ(episodeTitle(episode), "Pilot");
  episode.indexNumber = 5;
  EXPECT_EQ(episodeTitle(episode), "5. Pilot");
}

struct SeriesPageTest : BrowseTest {
  SeriesPageTest() { kit::app(); }
  void SetUp() override {
    BrowseTest::SetUp();
    env_.library.play = [this](const JellyfinItem& item, std::optional<double> from) { plays_.push_back({item.id, from}); };
  }
  static std::vector<std::string> titles(const SeriesPage& page) {
    std::vector<std::string> found;
    for (auto* row : page.rows()) found.push_back(row->episode().name.value_or(""));
    return found;
  }
  std::vector<std::pair<std::string, std::optional<double>>> plays_;
};

TEST_F(SeriesPageTest, SeasonsEpisodesAndTheirActions) {
  JellyfinItem series;
  series.id = std::string(fixture::series);
  series.type = "Series";
  series.name = "Atlas";
  SeriesPage page(env_, series, std::nullopt);
  brand::brandPage(page);
  page.resize(900, 900);
  page.show();
  settleUntil([&] { return page.rows().size() == 2; });
  EXPECT_EQ(page.windowTitle(), "Atlas");
  EXPECT_EQ(page.model().selected(), fixture::firstSeason);
  ASSERT_EQ(page.seasonButtons().size(), 2u);
  EXPECT_TRUE(page.seasonButtons()[0]->isChecked());
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Charts", "Soundings"}));
  auto* first = page.rows()[0];
  auto* second = page.rows()[1];
  EXPECT_NE(kit::find(*first, "playedMark"), nullptr);  // played: the check, no bar
  EXPECT_EQ(kit::find(*first, "progressFill"), nullptr);
  EXPECT_EQ(kit::find(*second, "playedMark"), nullptr);
  EXPECT_NE(kit::find(*second, "progressFill"), nullptr);
  EXPECT_EQ(kit::shownText(*kit::find(*first, "title")), "1. Charts");
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&second->still(), &enter);
  EXPECT_TRUE(second->hovering());
  kit::snapshot(page, "player_browse", "series");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&second->still(), &leave);
  EXPECT_FALSE(second->hovering());

  kit::click(second->still());
  ASSERT_EQ(plays_.size(), 1u);
  EXPECT_EQ(plays_[0], (std::pair<std::string, std::optional<double>>{"atlas102", std::nullopt}));
  kit::click(first->link());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].id, "atlas101");

  kit::click(*page.seasonButtons()[1]);
  settleUntil([&] { return page.rows().size() == 2 && page.rows()[0]->episode().name == "Landfall"; });
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Landfall", "Reef"}));
  server_->clearRequests();
  events_.bump();  // a revision fetches all three again and keeps the selection
  settleUntil([&] { return server_->requests().size() >= 3; });
  settleUntil([&] { return page.rows().size() == 2; });
  EXPECT_EQ(page.model().selected(), "seasonatlas2");
}

TEST_F(SeriesPageTest, OpenedOnASeasonSelectsItUnderTheSeriesHeader) {
  JellyfinItem opened = season("seasonatlas2", {});
  opened.name = "Season 2";
  opened.seriesId = std::string(fixture::series);
  opened.seriesName = "Atlas";
  SeriesPage page(env_, opened, opened.id);
  page.resize(900, 700);
  page.show();
  settleUntil([&] { return page.rows().size() == 2; });
  EXPECT_EQ(page.windowTitle(), "Atlas");
  EXPECT_EQ(page.model().selected(), "seasonatlas2");
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Landfall", "Reef"}));
  for (const auto& request : server_->requests()) {
    if (request.path.find("/Shows/") == 0) {
      EXPECT_EQ(request.path.find("/Shows/seriesatlas/"), 0u) << request.path;
    }
  }
}

}  // namespace
}  // namespace tamsel::player::browse::testing
