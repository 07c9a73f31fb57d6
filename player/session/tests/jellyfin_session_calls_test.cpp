#include "player/session/jellyfin_session_calls.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/session/tests/session_fixture.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using testing::Fault;
using testing::MediaServerStandIn;
using testing::NamedValues;
namespace fixture = testing::fixture;
using Query = JellyfinSessionCalls::Query;

const std::string listFields = "Overview,ProductionYear,ChildCount,PremiereDate";
const std::string detailFields =
    "Overview,Genres,Taglines,People,Chapters,MediaSources,MediaStreams,ProductionYear,PremiereDate,OfficialRating,"
    "CommunityRating,ChildCount,OriginalTitle,Trickplay,ProductionLocations,ProviderIds";

using JellyfinSessionCallsTest = testing::SessionTest;
using testing::run;

NamedValues withUser(NamedValues query) {
  query.emplace_back("userId", std::string(fixture::userId));
  std::sort(query.begin(), query.end());
  return query;
}

// Each library query sends exactly its path and query, with the token only in the header.
TEST_F(JellyfinSessionCallsTest, LibraryQueriesSendExactlyTheirPathAndQuery) {
  struct Case {
    std::string name;
    std::function<bool(const JellyfinSessionCalls&)> call;
    std::string path;
    NamedValues query;
  };
  const NamedValues images{{"enableImageTypes", "Primary,Backdrop,Thumb,Logo"}, {"imageTypeLimit", "1"}};
  auto plus = [](NamedValues a, const NamedValues& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases{
      {"views", [](auto& c) { return run(c.views()).has_value(); }, "/UserViews", {}},
      {"items by default", [](auto& c) { return run(c.items({})).has_value(); }, "/Items",
       plus({{"startIndex", "0"},
             {"recursive", "false"},
             {"sortBy", "SortName"},
             {"sortOrder", "Ascending"},
             {"fields", listFields}},
            images)},
      {"items filtered and paged",
       [](auto& c) {
         Query query{.parentId = "viewfilms",
                     .types = {"Movie", "Series"},
                     .recursive = true,
                     .sortBy = {"DateCreated", "SortName"},
                     .descending = true,
                     .limit = 2};
         query.filters = {"IsPlayed", "IsFavorite"};
         query.searchTerm = "";
         query.personIds = {std::string(fixture::person)};
         query.startIndex = 1;
         query.fields = {"Overview"};
         return run(c.items(query)).has_value();
       },
       "/Items",
       plus({{"startIndex", "1"},
             {"recursive", "true"},
             {"parentId", "viewfilms"},
             {"includeItemTypes", "Movie,Series"},
             {"sortBy", "DateCreated,SortName"},
             {"sortOrder", "Descending"},
             {"fields", "Overview"},
             {"filters", "IsPlayed,IsFavorite"},
             {"searchTerm", ""},
             {"personIds", std::string(fixture::person)},
             {"limit", "2"}},
            images)},
      {"items without sort keys or fields",
       [](auto& c) { return run(c.items(Query{.sortBy = {}, .fields = {}})).has_value(); }, "/Items",
       plus({{"startIndex", "0"}, {"recursive", "false"}, {"sortOrder", "Ascending"}}, images)},
      {"item",
       [](auto& c) { return run(c.item(std::string(fixture::film))).has_value(); },
       "/Items/" + std::string(fixture::film),
       {{"fields", detailFields}}},
      {"item as JSON",
       [](auto& c) { return run(c.itemJSON(std::string(fixture::film))).has_value(); },
       "/Items/" + std::string(fixture::film),
       {{"fields", detailFields}}},
      {"seasons",
       [](auto& c) { return run(c.seasons(std::string(fixture::series))).has_value(); },
       "/Shows/seriesatlas/Seasons",
       {{"fields", listFields}}},
      {"episodes",
       [](auto& c) { return run(c.episodes(std::string(fixture::series))).has_value(); },
       "/Shows/seriesatlas/Episodes",
       {{"fields", listFields + ",MediaSources"}}},
      {"episodes of a season",
       [](auto& c) {
         return run(c.episodes(std::string(fixture::series), std::string(fixture::firstSeason))).has_value();
       },
       "/Shows/seriesatlas/Episodes",
       {{"fields", listFields + ",MediaSources"}, {"seasonId", "seasonatlas1"}}},
      {"resume",
       [](auto& c) { return run(c.resume(12)).has_value(); },
       "/UserItems/Resume",
       {{"limit", "12"}, {"mediaTypes", "Video"}, {"fields", listFields}}},
      {"played again",
       [](auto& c) { return run(c.playedAgain(7)).has_value(); },
       "/Users/useralice/Items",
       {{"Filters", "IsPlayed"},
        {"SortBy", "DatePlayed"},
        {"SortOrder", "Descending"},
        {"IncludeItemTypes", "Movie,Series"},
        {"Recursive", "true"},
        {"limit", "7"},
        {"fields", listFields}}},
      {"next up",
       [](auto& c) { return run(c.nextUp(3)).has_value(); },
       "/Shows/NextUp",
       {{"limit", "3"}, {"fields", listFields}}},
      {"latest",
       [](auto& c) { return run(c.latest(std::nullopt, 5)).has_value(); },
       "/Items/Latest",
       {{"limit", "5"}, {"fields", listFields}}},
      {"latest in a library",
       [](auto& c) { return run(c.latest(std::string("viewfilms"), 5)).has_value(); },
       "/Items/Latest",
       {{"limit", "5"}, {"fields", listFields}, {"parentId", "viewfilms"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    EXPECT_TRUE(c.call(calls(off_)));
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, testing::basePath + c.path);
    EXPECT_EQ(requests[0].query, withUser(c.query));
    EXPECT_EQ(requests[0].header("Authorization"), testing::authorization);
  }
}

TEST_F(JellyfinSessionCallsTest, ACachedGetAnswersFromTheCacheThenRevalidatesOnceWhenStale) {
  auto session = calls();
  auto first = run(session.views());
  ASSERT_TRUE(first) << first.error().description();
  ASSERT_FALSE(first->empty());
  cache_.waitUntilIdle();

  // Fresh for 20 s: answered without a request.
  clock_.advance(std::chrono::seconds(20));
  auto second = run(session.views());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), first->size());
  EXPECT_EQ(sent().size(), 1u);

  // Stale after that: the cached answer at once and one background request like the first.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(run(session.views()));
  cache_.waitUntilIdle();
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, requests[0].path);
  EXPECT_EQ(requests[1].query, requests[0].query);
  EXPECT_EQ(requests[1].header("Authorization"), requests[0].header("Authorization"));

  // Confirmed by that answer: fresh again.
  ASSERT_TRUE(run(session.views()));
  cache_.waitUntilIdle();
  EXPECT_EQ(sent().size(), 2u);

  // Declared stale: the next read revalidates.
  cache_.invalidateAll("test");
  ASSERT_TRUE(run(session.views()));
  cache_.waitUntilIdle();
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(JellyfinSessionCallsTest, AnAnswerThatDoesNotDecodeFailsAndIsNotStored) {
  auto session = calls();
  server_->setFault(Fault::notJSON("/UserViews").once());
  auto failed = run(session.views());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<JellyfinCodingError>(failed.error().value)) << failed.error().description();
  cache_.waitUntilIdle();
  EXPECT_EQ(cache_.currentStats().memoryEntries, 0);

  ASSERT_TRUE(run(session.views()));
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(JellyfinSessionCallsTest, ACachedBodyOfAnotherShapeGoesToTheServerAndIsReplaced) {
  auto session = calls();
  const JellyfinQuery query{{"userId", std::string(fixture::userId)}};
  const auto key = JellyfinCache::key(server_->baseUrl(), fixture::userId, "/UserViews", query);
  const std::string other = R"({"Something":"else"})";
  cache_.store(key, std::vector<std::uint8_t>(other.begin(), other.end()));

  auto views = run(session.views());
  ASSERT_TRUE(views) << views.error().description();
  EXPECT_EQ(sent().size(), 1u);
  auto stored = cache_.lookup(key);
  ASSERT_TRUE(stored);
  EXPECT_NE(std::string(stored->data.begin(), stored->data.end()), other);
}

TEST_F(JellyfinSessionCallsTest, EntriesAreKeptApartByUserAndServerButNotByInsertionOrder) {
  auto session = calls();
  Query query{.types = {"Movie"}, .recursive = true};
  ASSERT_TRUE(run(session.items(query)));
  // Another user on the same server asks again.
  auto other = JellyfinSessionCalls(session.session().client.resume("userbob", testing::token), cache_);
  (void)run(other.items(query));
  EXPECT_EQ(sent().size(), 2u);
  // The same names and values built in another order share the entry.
  JellyfinQuery reversed;
  const auto built = session.itemsQuery(query);
  for (auto at = built.rbegin(); at != built.rend(); ++at) reversed.emplace(at->first, at->second);
  ASSERT_TRUE(run(session.get<JellyfinItemPage>("/Items", reversed)));
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(JellyfinSessionCallsTest, ItemJSONNeverTouchesTheCacheAndKeepsAnUndecodableBody) {
  auto session = calls();
  server_->setFault(Fault::notJSON("/Items/*").once());
  auto body = run(session.itemJSON(std::string(fixture::film)));
  ASSERT_TRUE(body) << body.error().description();
  EXPECT_FALSE(body->empty());
  ASSERT_TRUE(run(session.itemJSON(std::string(fixture::film))));
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(cache_.currentStats().memoryEntries, 0);
}

TEST_F(JellyfinSessionCallsTest, LatestDecodesABareArrayOnly) {
  auto session = calls();
  auto latest = run(session.latest(std::nullopt, 5));
  ASSERT_TRUE(latest) << latest.error().description();
  EXPECT_FALSE(latest->empty());
  server_->setFault(Fault::statusAnswer("/Items/Latest", 200, R"({"Items": []})").once());
  EXPECT_FALSE(run(calls(off_).latest(std::nullopt, 5)));
}

TEST_F(JellyfinSessionCallsTest, NeighbouringEpisodesCrossSeasonsAndStopAtTheEnds) {
  auto session = calls(off_);
  auto episode = [&](std::string id) {
    return JellyfinItem{.id = std::move(id), .type = "Episode", .seriesId = "seriesatlas"};
  };
  auto idOf = [](const JellyfinResult<std::optional<JellyfinItem>>& found) {
    EXPECT_TRUE(found);
    return found && *found ? (*found)->id : std::string("nothing");
  };
  EXPECT_EQ(idOf(run(session.nextEpisode(episode("atlas102")))), "atlas201");
  EXPECT_EQ(idOf(run(session.previousEpisode(episode("atlas201")))), "atlas102");
  EXPECT_EQ(idOf(run(session.nextEpisode(episode("atlas202")))), "nothing");
  EXPECT_EQ(idOf(run(session.previousEpisode(episode("atlas101")))), "nothing");
  EXPECT_EQ(idOf(run(session.nextEpisode(episode("notthere")))), "nothing");
  for (const auto& request : sent()) EXPECT_EQ(request.queryValue("seasonId"), std::nullopt);

  server_->clearRequests();
  EXPECT_EQ(idOf(run(session.nextEpisode(JellyfinItem{.id = std::string(fixture::film), .type = "Movie"}))), "nothing");
  EXPECT_EQ(idOf(run(session.nextEpisode(JellyfinItem{.id = "atlas101", .type = "Episode"}))), "nothing");
  EXPECT_TRUE(sent().empty());

  server_->setFault(Fault::statusAnswer("/Shows/*/Episodes", 500).once());
  EXPECT_FALSE(run(session.nextEpisode(episode("atlas101"))));
}

}  // namespace
}  // namespace tamsel::player
