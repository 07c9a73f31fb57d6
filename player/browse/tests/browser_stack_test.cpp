// The browse stack: the routing table, open requests (before the stack shows, twice, an item already
// on the path), back, and a walk against the stand-in: a 250-film grid paged, a film and a series
// opened from it, and a resume from a continue-watching card of the home page.
#include <QScrollBar>

#include "platform/ui/testing/view_test_kit.h"
#include "player/browse/artwork.h"
#include "player/browse/browser_stack.h"
#include "player/browse/detail_header.h"
#include "player/browse/detail_page.h"
#include "player/browse/grid_page.h"
#include "player/browse/home_page.h"
#include "player/browse/poster_cell.h"
#include "player/browse/series_page.h"
#include "player/browse/still_cell.h"
#include "player/browse/tests/browse_fixture.h"

namespace tamsel::player::browse::testing {
namespace {

namespace kit = platform::ui::testing;

JellyfinItem typed(std::string id, std::optional<std::string> type, std::optional<std::string> name = {}) {
  JellyfinItem item;
  item.id = std::move(id);
  item.type = std::move(type);
  item.name = std::move(name);
  return item;
}

TEST(RouteTest, EachTypeOpensThePageItCallsFor) {
  using P = Route::Page;
  struct Case {
    std::optional<std::string> type;
    P page;
  } cases[] = {{"Series", P::series},     {"Season", P::series},     {"BoxSet", P::grid},  {"Folder", P::grid},
               {"CollectionFolder", P::grid}, {"UserView", P::grid}, {"Playlist", P::grid}, {"series", P::detail},
               {"Episode", P::detail},    {"Movie", P::detail},      {"Video", P::detail}, {std::nullopt, P::detail}};
  for (const auto& c : cases) EXPECT_EQ(routeOf(typed("x", c.type)).page, c.page) << c.type.value_or("(none)");
  EXPECT_EQ(routeOf(typed("s2", "Season")).season, "s2");
  EXPECT_EQ(routeOf(typed("s", "Series")).season, std::nullopt);
  EXPECT_EQ(routeOf(typed("b", "BoxSet")).title, "");
  EXPECT_EQ(routeOf(typed("b", "BoxSet", "Trilogy")).title, "Trilogy");
}

struct BrowserStackTest : BrowseTest {
  BrowserStackTest() { kit::app(); }
  void SetUp() override {
    BrowseTest::SetUp();
    env_.library.play = [this](const JellyfinItem& item, std::optional<double> from) { plays_.push_back({item.id, from}); };
    env_.library.takeOpenRequest = [this] { return std::exchange(request_, std::nullopt); };
  }
  std::optional<JellyfinItem> request_;
  std::vector<std::pair<std::string, std::optional<double>>> plays_;
};

TEST_F(BrowserStackTest, OpenRequestsPushAndBackPops) {
  request_ = typed(std::string(fixture::film), "Movie", "The Harbour");  // set before the stack shows
  BrowserStack stack(env_, [](const BrowseEnvironment&) { return new QWidget; });
  stack.resize(900, 700);
  stack.show();
  kit::settle();
  EXPECT_FALSE(request_);  // cleared
  ASSERT_EQ(stack.path().size(), 1u);
  EXPECT_NE(dynamic_cast<DetailPage*>(stack.top()), nullptr);
  EXPECT_TRUE(kit::isShown(stack.backButton()));
  request_ = typed(std::string(fixture::film), "Movie");  // the same item again: pushed again
  stack.openRequestChanged();
  stack.openRequestChanged();  // nothing asked: nothing pushed
  EXPECT_EQ(stack.path().size(), 2u);
  request_ = typed("seasonatlas1", "Season");
  stack.openRequestChanged();
  auto* series = dynamic_cast<SeriesPage*>(stack.top());
  ASSERT_NE(series, nullptr);
  settleUntil([&] { return series->model().selected() == "seasonatlas1"; });  // chosen once the first load ends
  kit::click(stack.backButton());
  kit::click(stack.backButton());
  kit::click(stack.backButton());
  EXPECT_TRUE(stack.path().empty());
  EXPECT_EQ(stack.top(), stack.root());
  EXPECT_FALSE(kit::isShown(stack.backButton()));
  settleUntil([] { return true; });
}

// A pushed page reaches the stack's top edge: its backdrop starts there, with Back floating over its
// top-left corner (not in a strip of ink of its own above it), where a click at the pointer pops it.
TEST_F(BrowserStackTest, APushedPagesBackdropReachesTheTopUnderAFloatingBack) {
  platform::testing::TempFolder artworkFolder("stack-artwork");
  ArtworkCache artwork({.directory = artworkFolder.path()});
  env_.artwork = artworkFromCache(artwork, env_.jellyfin->session().client);
  BrowserStack stack(env_, [](const BrowseEnvironment&) { return new QWidget; });
  stack.resize(900, 700);
  stack.show();
  request_ = typed(std::string(fixture::film), "Movie", "The Harbour");
  stack.openRequestChanged();
  auto* detail = dynamic_cast<DetailPage*>(stack.top());
  ASSERT_NE(detail, nullptr);
  // Every picture of the snapshot loaded: the cast's portrait shows initials until its image comes.
  settleUntil([&] {
    auto* header = detail->findChild<Header*>("header");
    auto* portrait = detail->findChild<Artwork*>("portrait");
    return detail->model().loaded() && header && header->hasBackdrop() && !header->logo().pixmap().isNull() &&
           portrait && portrait->hasImage();
  });
  auto* header = detail->findChild<Header*>("header");
  QPushButton& back = stack.backButton();
  EXPECT_EQ(header->mapTo(&stack, QPoint(0, 0)), QPoint(0, 0));
  EXPECT_TRUE(header->rect().contains(header->mapFrom(&stack, back.geometry().center())));
  EXPECT_LT(back.geometry().bottom(), 40);
  kit::snapshot(stack, "player_browse", "detail_in_stack");
  kit::click(back);
  kit::settle();
  EXPECT_EQ(stack.top(), stack.root());
  EXPECT_FALSE(kit::isShown(back));
}

TEST_F(BrowserStackTest, AUserPagesTheGridOpensAFilmAndASeriesAndResumesFromACard) {
  JellyfinItem big = typed("viewbig", "CollectionFolder", "Big");
  big.collectionType = "movies";
  BrowserStack stack(env_, [big](const BrowseEnvironment& env) { return new GridPage(env, "Big", big); });
  stack.resize(900, 700);
  stack.show();
  auto& grid = *dynamic_cast<GridPage*>(stack.root());
  settleUntil([&] { return grid.model().items().size() == 100 && !grid.model().loading(); });
  for (std::size_t want : {200u, 250u}) {
    QScrollBar& bar = *grid.scrollArea().verticalScrollBar();
    bar.setValue(bar.maximum());
    settleUntil([&] { return grid.model().items().size() == want && !grid.model().loading(); });
  }
  QScrollBar& bar = *grid.scrollArea().verticalScrollBar();
  bar.setValue(bar.maximum());  // down to the last poster
  kit::settle();
  auto* last = dynamic_cast<PosterCell*>(grid.grid().cell(249));
  ASSERT_NE(last, nullptr);
  kit::click(*last);  // a film: its detail page
  ASSERT_EQ(stack.path().size(), 1u);
  EXPECT_EQ(stack.path()[0].name, "Big Film 249");
  auto* detail = dynamic_cast<DetailPage*>(stack.top());
  ASSERT_NE(detail, nullptr);
  settleUntil([&] { return detail->model().loaded(); });
  kit::click(stack.backButton());
  EXPECT_EQ(stack.top(), stack.root());

  request_ = typed(std::string(fixture::series), "Series", "Atlas");  // a series, as search would open it
  stack.openRequestChanged();
  auto* series = dynamic_cast<SeriesPage*>(stack.top());
  ASSERT_NE(series, nullptr);
  settleUntil([&] { return series->rows().size() == 2; });
  kit::click(series->rows()[1]->still());
  ASSERT_EQ(plays_.size(), 1u);
  EXPECT_EQ(plays_[0].first, "atlas102");

  BrowserStack home(env_, [](const BrowseEnvironment& env) { return new HomePage(env); });
  home.resize(1100, 900);
  home.show();
  auto& page = *dynamic_cast<HomePage*>(home.root());
  settleUntil([&] { return !page.shelves().empty(); });
  auto* card = dynamic_cast<StillCell*>(page.shelves()[0]->cells().front());
  ASSERT_NE(card, nullptr);
  card->setHovering(true);
  kit::click(card->resume());
  ASSERT_EQ(plays_.size(), 2u);
  EXPECT_EQ(plays_[1].first, card->item().id);
  EXPECT_EQ(plays_[1].second, std::nullopt);  // where the server says the user stopped
  kit::click(card->titleLink());
  EXPECT_EQ(home.path().size(), 1u);
}

}  // namespace
}  // namespace tamsel::player::browse::testing
