// The home page against the stand-in: its rows and shelves in order, the started titles left out of
// "Watch It Again", a failing libraries request; still cells with their card, artwork choice,
// subtitle, hover and resume.
#include <QApplication>
#include <QEvent>

#include <algorithm>

#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/browse/detail_facts.h"
#include "player/browse/home_page.h"
#include "player/browse/still_cell.h"
#include "player/browse/tests/browse_fixture.h"

namespace tamsel::player::browse::testing {
namespace {

namespace kit = platform::ui::testing;

struct HomePageTest : BrowseTest {
  HomePageTest() { kit::app(); }
  void SetUp() override {
    BrowseTest::SetUp();
    env_.library.play = [this](const JellyfinItem& item, std::optional<double> from) { plays_.push_back({item.id, from}); };
  }
  HomeRows rows() {
    std::optional<std::expected<HomeRows, std::string>> got;
    platform::async::spawn(main_.executor(), [&]() -> platform::async::Async<void> { got = co_await homeRows(*env_.jellyfin); });
    runUntil([&] { return got.has_value(); });
    EXPECT_TRUE(*got) << (*got ? "" : got->error());
    return *got ? std::move(**got) : HomeRows{};
  }
  static std::vector<std::string> ids(const std::vector<JellyfinItem>& items) {
    std::vector<std::string> found;
    for (const auto& item : items) found.push_back(item.id);
    return found;
  }
  std::vector<std::pair<std::string, std::optional<double>>> plays_;
};

TEST_F(HomePageTest, RowsAndShelvesInOrder) {
  const HomeRows loaded = rows();
  EXPECT_FALSE(loaded.resume.empty());
  for (const auto& item : loaded.watchAgain)
    for (const auto& started : loaded.resume) EXPECT_NE(item.id, started.id);
  std::vector<std::string> libraries;
  for (const auto& [library, items] : loaded.latest) libraries.push_back(library.name.value_or(""));
  EXPECT_EQ(libraries, (std::vector<std::string>{"Films", "Shows", "Big", "Odd"}));
  for (const auto& request : server_->requests())
    if (request.path == "/Items/Latest") {
      EXPECT_EQ(request.queryValue("fields"), "MediaSources");
      EXPECT_EQ(request.queryValue("limit"), "20");
    }

  HomePage page(env_);
  brand::brandPage(page);
  page.resize(1100, 1400);
  page.show();
  settleUntil([&] { return !page.shelves().empty(); });
  std::vector<std::string> titles;
  for (auto* shelf : page.shelves()) titles.push_back(shelf->title());
  std::vector<std::string> expected{"Continue Watching"};
  if (!loaded.nextUp.empty()) expected.push_back("Next Up");
  if (!loaded.watchAgain.empty()) expected.push_back("Watch It Again");
  for (const auto& name : libraries) expected.push_back("Latest in " + name);
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(page.windowTitle(), "Home");
  EXPECT_EQ(page.shelves()[0]->cells().front()->width(), 260);
  EXPECT_EQ(page.shelves().back()->cells().front()->width(), 140);
  kit::snapshot(page, "player_browse", "home");

  // By Tab: each card is one stop (its title link, the poster itself), never the page's area or a
  // still card's picture beside its title, which open the same title.
  page.activateWindow();
  page.setFocus();
  std::vector<QString> stops;
  for (int i = 0; i < 12; ++i) {
    QWidget* from = QApplication::focusWidget();
    kit::press(from != nullptr ? *from : static_cast<QWidget&>(page), Qt::Key_Tab);
    kit::settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    stops.push_back(QApplication::focusWidget()->objectName());
  }
  for (const QString& stop : stops) {
    EXPECT_NE(stop, "home");
    EXPECT_NE(stop, "picture");
  }
  EXPECT_NE(std::ranges::find(stops, QString("titleLink")), stops.end());
  EXPECT_NE(std::ranges::find(stops, QString("posterCell")), stops.end());
}

TEST_F(HomePageTest, AFailingLibrariesRequestFailsTheLoad) {
  server_->setFault(player::testing::Fault::statusAnswer("/UserViews", 500).once());
  std::optional<std::expected<HomeRows, std::string>> got;
  platform::async::spawn(main_.executor(), [&]() -> platform::async::Async<void> { got = co_await homeRows(*env_.jellyfin); });
  runUntil([&] { return got.has_value(); });
  ASSERT_FALSE(*got);
  EXPECT_NE(got->error().find("500"), std::string::npos);
  env_.jellyfin.reset();
  HomePage empty(env_);
  empty.show();
  kit::settle();
  EXPECT_TRUE(empty.shelves().empty());
}

TEST_F(HomePageTest, StillCellsShowTheCardTheirTitlesAndResumeOnHover) {
  QImage red(640, 360, QImage::Format_RGB32);
  red.fill(QColor(230, 20, 20));
  std::vector<std::string> asked;
  env_.library.continueWatching = [&](JellyfinItem item) -> platform::async::Async<std::optional<QImage>> {
    asked.push_back(item.id);
    co_return red;
  };
  JellyfinItem film;
  film.id = std::string(fixture::film);
  film.name = "The Harbour";
  film.type = "Movie";
  film.imageTags = std::map<std::string, std::string>{{"Primary", "p"}, {"Thumb", "t"}};
  film.userData = JellyfinUserData{.playbackPositionTicks = 40'000'000, .playedPercentage = 33};
  JellyfinItem episode;
  episode.id = "atlas102";
  episode.type = "Episode";
  episode.name = "Soundings";
  episode.seriesName = "Atlas";
  episode.parentIndexNumber = 1;
  episode.indexNumber = 2;
  episode.backdropImageTags = std::vector<std::string>{"b"};
  EXPECT_NE(stillURL(env_, film)->find("/Images/Thumb"), std::string::npos);  // Thumb before Primary
  EXPECT_NE(stillURL(env_, episode)->find("/Images/Backdrop/0"), std::string::npos);
  EXPECT_EQ(episodeSubtitle(episode, env_.library), "S1E2 · Soundings");
  JellyfinItem orphan = episode;
  orphan.seriesName.reset();
  EXPECT_EQ(episodeSubtitle(orphan, env_.library), "");

  QWidget page;
  brand::brandPage(page);
  page.resize(560, 220);
  StillCell started(env_, film, &page);
  started.setGeometry(10, 10, 260, started.heightForWidth(260));
  StillCell fresh(env_, episode, &page);  // no resume position: server artwork, no card asked
  fresh.setGeometry(290, 10, 260, fresh.heightForWidth(260));
  page.show();
  settleUntil([&] { return started.showsCard(); });
  EXPECT_FALSE(fresh.showsCard());
  EXPECT_EQ(asked, std::vector<std::string>{"filmharbour"});
  EXPECT_EQ(kit::shownText(*kit::find(fresh, "title")), "Atlas");
  EXPECT_EQ(kit::shownText(*kit::find(fresh, "subtitle")), "S1E2 · Soundings");
  EXPECT_EQ(kit::find(started, "subtitle"), nullptr);
  EXPECT_FALSE(kit::isShown(started.resume()));
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&started, &enter);
  EXPECT_TRUE(kit::isShown(started.resume()));
  EXPECT_EQ(started.resume().toolTip(), "Resume");
  kit::snapshot(page, "player_browse", "still_cells");
  kit::click(started.resume());
  ASSERT_EQ(plays_.size(), 1u);
  EXPECT_EQ(plays_[0].second, std::nullopt);
  kit::click(fresh.titleLink());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].id, "atlas102");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&started, &leave);
  EXPECT_FALSE(kit::isShown(started.resume()));
}

}  // namespace
}  // namespace tamsel::player::browse::testing
