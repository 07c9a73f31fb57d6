#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "player/client/jellyfin_coding.h"
#include "player/session/tests/session_fixture.h"

namespace tamsel::player {
namespace {

using testing::Fault;
using testing::NamedValues;
using testing::run;
namespace fixture = testing::fixture;
using Progress = JellyfinSessionCalls::Progress;
using ReportsTest = testing::SessionTest;
using nlohmann::json;

json written(const Progress& progress) { return json::parse(*JellyfinCoding::encode(progress)); }

TEST(Progress, ReportsCarryTicksAndLeaveAbsentMembersOut) {
  EXPECT_EQ(written(Progress::at("f", "s", "p", 12.5, true, 2)),
            json::parse(R"({"ItemId": "f", "MediaSourceId": "s", "PlaySessionId": "p", "PositionTicks": 125000000,
                            "IsPaused": true, "AudioStreamIndex": 2, "CanSeek": true, "PlayMethod": "DirectPlay"})"));
  EXPECT_EQ(written(Progress::at("f", std::nullopt, std::nullopt, 0.25, false, std::nullopt)),
            json::parse(R"({"ItemId": "f", "PositionTicks": 2500000, "IsPaused": false, "CanSeek": true,
                            "PlayMethod": "DirectPlay"})"));
}

// Reads the libraries once, so that the cache holds a fresh entry; whether the next read asks the
// server again (after the background revalidation, if any, ended).
class ReportsCacheTest : public ReportsTest {
 protected:
  void primeCache() {
    ASSERT_TRUE(run(calls().views()));
    cache_.waitUntilIdle();
  }
  bool nextReadRevalidates() {
    server_->clearRequests();
    EXPECT_TRUE(run(calls().views()));
    cache_.waitUntilIdle();
    return !sent().empty();
  }
};

TEST_F(ReportsCacheTest, ReportsAndMarksSendTheirRequestsAndOnlyStateChangesMakeTheCacheStale) {
  const std::string film(fixture::film);
  const auto progress = Progress::at(film, std::string(fixture::filmSource), std::nullopt, 60, false, 1);
  const NamedValues user{{"userId", std::string(fixture::userId)}};
  struct Case {
    std::string name;
    std::function<JellyfinResult<void>(const JellyfinSessionCalls&)> call;
    std::string method, path;
    NamedValues query;
    bool stale;
  };
  const std::vector<Case> cases{
      {"start", [&](auto& c) { return run(c.reportStart(progress)); }, "POST", "/Sessions/Playing", {}, false},
      {"progress",
       [&](auto& c) { return run(c.reportProgress(progress)); },
       "POST",
       "/Sessions/Playing/Progress",
       {},
       false},
      {"stopped",
       [&](auto& c) { return run(c.reportStopped(progress)); },
       "POST",
       "/Sessions/Playing/Stopped",
       {},
       true},
      {"played", [&](auto& c) { return run(c.setPlayed(film, true)); }, "POST", "/UserPlayedItems/" + film, user, true},
      {"unplayed", [&](auto& c) { return run(c.setPlayed(film, false)); }, "DELETE", "/UserPlayedItems/" + film, user,
       true},
      {"favourite", [&](auto& c) { return run(c.setFavorite(film, true)); }, "POST", "/UserFavoriteItems/" + film, user,
       true},
      {"not favourite", [&](auto& c) { return run(c.setFavorite(film, false)); }, "DELETE",
       "/UserFavoriteItems/" + film, user, true},
      {"liked",
       [&](auto& c) { return run(c.setLike(film, true)); },
       "POST",
       "/UserItems/" + film + "/Rating",
       {{"likes", "true"}, user[0]},
       true},
      {"disliked",
       [&](auto& c) { return run(c.setLike(film, false)); },
       "POST",
       "/UserItems/" + film + "/Rating",
       {{"likes", "false"}, user[0]},
       true},
      {"rating cleared", [&](auto& c) { return run(c.setLike(film, std::nullopt)); }, "DELETE",
       "/UserItems/" + film + "/Rating", user, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    primeCache();
    server_->clearRequests();
    auto done = c.call(calls());
    ASSERT_TRUE(done) << done.error().description();
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].path, testing::basePath + c.path);
    EXPECT_EQ(requests[0].query, c.query);
    EXPECT_EQ(requests[0].header("Authorization"), testing::authorization);
    if (c.method == "POST" && c.path.starts_with("/Sessions")) {
      EXPECT_EQ(json::parse(requests[0].body), written(progress));
    } else {
      EXPECT_TRUE(requests[0].body.empty());
    }
    EXPECT_EQ(nextReadRevalidates(), c.stale);
  }
}

TEST_F(ReportsCacheTest, AFailedStopOrMarkLeavesTheCacheFresh) {
  primeCache();
  server_->setFault(Fault::statusAnswer("/Sessions/Playing/Stopped", 500).once());
  auto stopped =
      run(calls().reportStopped(Progress::at(std::string(fixture::film), std::nullopt, std::nullopt, 1, false, {})));
  ASSERT_FALSE(stopped);
  ASSERT_NE(stopped.error().status(), nullptr);
  EXPECT_EQ(stopped.error().status()->code, 500);
  EXPECT_FALSE(nextReadRevalidates());

  server_->setFault(Fault::statusAnswer("/UserPlayedItems/*", 404).once());
  EXPECT_FALSE(run(calls().setPlayed(std::string(fixture::film), true)));
  EXPECT_FALSE(nextReadRevalidates());
}

}  // namespace
}  // namespace tamsel::player
