// The grid's paging, reloads, queries and order changes against the media server stand-in, read
// from the requests the server recorded.
#include "player/browse/grid_page_model.h"

#include "player/browse/tests/browse_fixture.h"

namespace tamsel::player::browse::testing {
namespace {

struct GridPageModelTest : BrowseTest {
  std::shared_ptr<GridPageModel> grid(JellyfinItem parent) {
    return GridPageModel::make(env_, std::move(parent), [] {});
  }
  // Loads until a page has ended with `count` items shown and no page is in flight.
  void loadUntil(GridPageModel& model, std::size_t count) {
    runUntil([&] { return !model.loading() && model.total() && model.items().size() == count; });
  }
  static std::vector<std::string> starts() {
    std::vector<std::string> found;
    for (const auto& request : itemRequests()) found.push_back(request.queryValue("startIndex").value_or("?"));
    return found;
  }
};

TEST_F(GridPageModelTest, PagesA250ItemLibraryAndAsksNothingMoreOnceAllAreLoaded) {
  auto model = grid(library("viewbig"));
  model->appeared();
  loadUntil(*model, 100);
  EXPECT_EQ(model->total(), 250);
  model->cellAppeared(model->items()[50].id);  // only the last loaded item's cell pages
  model->cellAppeared(model->items().back().id);
  loadUntil(*model, 200);
  model->cellAppeared(model->items().back().id);
  loadUntil(*model, 250);
  model->cellAppeared(model->items().back().id);  // complete: nothing more
  queue_.runPending();
  EXPECT_EQ(starts(), (std::vector<std::string>{"0", "100", "200"}));
  EXPECT_EQ(model->items().front().name, "Big Film 000");
  EXPECT_EQ(model->items().back().name, "Big Film 249");
  const auto first = itemRequests().front();
  EXPECT_EQ(first.queryValue("parentId"), "viewbig");
  EXPECT_EQ(first.queryValue("includeItemTypes"), "Movie");
  EXPECT_EQ(first.queryValue("recursive"), "true");
  EXPECT_EQ(first.queryValue("sortBy"), "SortName");
  EXPECT_EQ(first.queryValue("sortOrder"), "Ascending");
  EXPECT_EQ(first.queryValue("limit"), "100");
  EXPECT_EQ(first.queryValue("filters"), std::nullopt);
}

TEST_F(GridPageModelTest, ARevisionReloadsOneRequestPerHundredShown) {
  struct Case {
    std::string library;
    std::size_t shown;
    std::vector<std::string> refreshStarts;
  } cases[] = {{"viewbig", 100, {"0"}}, {"viewodd", 101, {"0", "100"}}, {"folderempty", 0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    auto model = grid(library(c.library, std::nullopt));
    model->appeared();
    loadUntil(*model, std::min<std::size_t>(c.shown, 100));
    if (c.shown > 100) {
      model->cellAppeared(model->items().back().id);
      loadUntil(*model, c.shown);
    }
    server_->clearRequests();
    bool done = false;
    platform::async::spawn(main_.executor(), [&]() -> platform::async::Async<void> {
      co_await model->refresh();
      done = true;
    });
    runUntil([&] { return done; });
    EXPECT_EQ(starts(), c.refreshStarts);
    EXPECT_EQ(model->items().size(), c.shown);
  }
}

TEST_F(GridPageModelTest, SortAndFilterReachTheQueryAndEmptyTheGridAtOnce) {
  auto model = grid(library("viewbig"));
  model->appeared();
  loadUntil(*model, 100);
  model->setSort(GridPageModel::Sort::released);
  EXPECT_TRUE(model->items().empty());
  loadUntil(*model, 100);
  auto sent = itemRequests().back();
  EXPECT_EQ(sent.queryValue("sortBy"), "PremiereDate,ProductionYear,SortName");
  EXPECT_EQ(sent.queryValue("sortOrder"), "Descending");
  EXPECT_EQ(model->items().front().productionYear, 2019);  // the newest of the 70 years first
  model->setFilter(GridPageModel::Filter::favorites);
  EXPECT_TRUE(model->items().empty());
  runUntil([&] { return !model->loading() && model->total(); });
  sent = itemRequests().back();
  EXPECT_EQ(sent.queryValue("filters"), "IsFavorite");
  EXPECT_EQ(sent.queryValue("startIndex"), "0");
  EXPECT_EQ(model->total(), 0);

  // Any other collection type, or none, lists direct children of every kind.
  auto shows = grid(library("viewshows", "tvshows"));
  EXPECT_EQ(shows->query(0).types, std::vector<std::string>{"Series"});
  EXPECT_TRUE(shows->query(0).recursive);
  for (const auto& other : {std::optional<std::string>("boxsets"), std::optional<std::string>("Movies"),
                            std::optional<std::string>()}) {
    auto folder = grid(library("x", other));
    EXPECT_TRUE(folder->query(100).types.empty());
    EXPECT_FALSE(folder->query(100).recursive);
    EXPECT_EQ(folder->query(100).startIndex, 100);
  }
  EXPECT_EQ(GridPageModel::parseSort("Date Added"), GridPageModel::Sort::added);
  EXPECT_EQ(GridPageModel::parseSort("name"), std::nullopt);
  EXPECT_EQ(GridPageModel::parseFilter("Favorites"), GridPageModel::Filter::favorites);
}

TEST_F(GridPageModelTest, ASortChangeDuringAPageEndsWithTheNewOrdersFirstPage) {
  auto model = grid(library("viewbig"));
  model->appeared();
  runUntil([&] { return model->loading(); });  // the name-ordered page is on its way
  model->setSort(GridPageModel::Sort::rating);
  loadUntil(*model, 100);
  const auto sent = itemRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].queryValue("sortBy"), "CommunityRating,SortName");
  EXPECT_EQ(sent[1].queryValue("startIndex"), "0");
  ASSERT_TRUE(model->items().front().communityRating);
  EXPECT_DOUBLE_EQ(*model->items().front().communityRating, 9.9);
}

TEST_F(GridPageModelTest, FailuresAndNoSession) {
  server_->setFault(player::testing::Fault::statusAnswer("/Items", 500).once());
  auto model = grid(library("viewbig"));
  model->appeared();
  runUntil([&] { return model->error().has_value(); });
  EXPECT_TRUE(model->items().empty());
  EXPECT_NE(model->error()->find("500"), std::string::npos);
  model->revisionChanged();  // an empty list is not reloaded
  queue_.runPending();
  model->setFilter(GridPageModel::Filter::unplayed);  // a change tries again and clears the error
  loadUntil(*model, 100);
  EXPECT_FALSE(model->error());
  EXPECT_EQ(itemRequests().size(), 2u);

  env_.jellyfin.reset();
  server_->clearRequests();
  auto alone = grid(library("viewbig"));
  alone->appeared();
  queue_.runPending();
  EXPECT_FALSE(alone->loading());
  EXPECT_TRUE(itemRequests().empty());
}

}  // namespace
}  // namespace tamsel::player::browse::testing
