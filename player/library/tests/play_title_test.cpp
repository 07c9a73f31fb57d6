// Playing server titles into the model against the stand-in: the decided audio track, the
// resume position, a capped quality through the server's transcode (ended by the stop), a
// superseded play, the browsers, sign-out and the display title.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "player/library/tests/library_rig.h"
#include "player/model/player_model.h"

namespace tamsel::player::testing {
namespace {

using PlayTitle = LibraryTest;

TEST_F(PlayTitle, ADirectPlayOpensTheDecidedTrackAtTheResumePoint) {
  makeLibrary();
  play(fixture::film, std::nullopt);
  ASSERT_TRUE(library->nowPlaying());
  EXPECT_EQ(library->nowPlaying()->playMethod, "DirectPlay");
  EXPECT_TRUE(library->showsPlayer());
  EXPECT_FALSE(library->playError());
  ASSERT_FALSE(rig.engines.made.empty());
  auto& engine = *rig.engines.made.back();
  // Stream 2 is a commentary: the server default (1) wins.
  EXPECT_EQ(rig.engines.held.size(), 0U);
  const auto userTicks = item(fixture::film).userData->playbackPositionTicks.value_or(0);
  ASSERT_TRUE(engine.started);
  EXPECT_DOUBLE_EQ(engine.started->first, static_cast<double>(userTicks) / 10'000'000);
  EXPECT_EQ(rig.model->mediaKey(), "127.0.0.1/" + std::string(fixture::filmSource));
  EXPECT_EQ(library->quality(), Quality::original(2'300'000));
  EXPECT_EQ(rig.model->qualities().size(), Quality::choices(2'300'000).size());
  ASSERT_EQ(bridge->begun.size(), 1U);
  EXPECT_EQ(bridge->begun[0].title, "The Harbour");
  EXPECT_FALSE(bridge->begun[0].subtitle);
  EXPECT_TRUE(static_cast<bool>(rig.model->reopenSource()));
  stop();
  EXPECT_FALSE(library->showsPlayer());
  EXPECT_FALSE(library->nowPlaying());
  EXPECT_FALSE(rig.model->engine());
  EXPECT_FALSE(static_cast<bool>(rig.model->reopenSource()));
  EXPECT_EQ(bridge->ended, 2);  // the play's own stop, then this one
  for (const auto& request : server_->requests()) EXPECT_NE(request.method, "DELETE") << request.path;
}

TEST_F(PlayTitle, ACappedQualityTranscodesAndTheStopEndsTheEncoding) {
  makeLibrary();
  play(fixture::film, 0.0, Quality::capped(1'000'000));
  ASSERT_TRUE(library->nowPlaying());
  EXPECT_EQ(library->nowPlaying()->playMethod, "Transcode");
  const auto playSession = library->nowPlaying()->playSessionId;
  const auto negotiated = requestsOf("/Items/" + std::string(fixture::film) + "/PlaybackInfo", 1);
  ASSERT_EQ(negotiated.size(), 1U);
  // The engine plays the transcode; captions read the direct stream's decided track.
  ASSERT_TRUE(rig.model->captionInput());
  ASSERT_TRUE(rig.model->engine());
  EXPECT_NE(rig.model->engine()->source(), rig.model->captionInput()->source);
  EXPECT_EQ(rig.model->captionInput()->stream, 1);
  EXPECT_EQ(library->quality(), Quality::capped(1'000'000));
  stop();
  const auto deletes = requestsOf("/Videos/ActiveEncodings", 1);
  ASSERT_EQ(deletes.size(), 1U);
  EXPECT_EQ(deletes[0].method, "DELETE");
  EXPECT_EQ(deletes[0].queryValue("playSessionId"), playSession);
  EXPECT_EQ(deletes[0].queryValue("deviceId"), "device-0001");
}

TEST_F(PlayTitle, ASecondPlayWhileTheFirstOpensLeavesOnlyTheSecond) {
  makeLibrary();
  rig.engines.hold = true;
  const auto first = item(fixture::film);
  const auto second = item(fixture::otherFilm);
  auto firstTask = platform::async::spawn(rig.actor.executor(), library->play(first, session(), 0.0));
  ASSERT_TRUE(rig.until([&] { return !rig.engines.held.empty(); }));
  const int generation = library->playbackGeneration();
  auto secondTask = platform::async::spawn(rig.actor.executor(), library->play(second, session(), 0.0));
  ASSERT_TRUE(rig.until([&] { return rig.engines.held.size() == 2; }));
  while (!rig.engines.held.empty()) rig.engines.answer();
  ASSERT_TRUE(rig.until([&] { return firstTask.isFinished() && secondTask.isFinished(); }));
  EXPECT_GT(library->playbackGeneration(), generation);
  ASSERT_TRUE(library->nowPlaying());
  EXPECT_EQ(library->nowPlaying()->item.id, fixture::otherFilm);
  EXPECT_FALSE(library->playError());
  ASSERT_EQ(bridge->begun.size(), 1U);
  EXPECT_EQ(bridge->begun[0].title, "North Light");
  ASSERT_TRUE(rig.model->engine());
  EXPECT_EQ(rig.model->mediaKey(), "127.0.0.1/srcnorth");
}

TEST_F(PlayTitle, AFailedFetchShowsItsErrorAndKeepsThePlayer) {
  makeLibrary();
  server_->setFault(Fault::statusAnswer("/Items/*", 500, "broken"));
  JellyfinItem bare{.id = std::string(fixture::film)};
  run([&]() -> platform::async::Async<void> { co_await library->play(bare, session(), 0.0); });
  EXPECT_TRUE(library->playError());
  EXPECT_FALSE(library->nowPlaying());
  EXPECT_TRUE(library->showsPlayer());
}

// The server gone: the player shows plain words (the log keeps the transport's kind and number).
TEST_F(PlayTitle, AServerThatIsGoneIsSaidInPlainWords) {
  makeLibrary();
  int port = 0;
  {
    // A loopback port nobody listens on: bound to learn it, then closed.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::close(probe);
  }
  const JellyfinClient gone("http://127.0.0.1:" + std::to_string(port), JellyfinIdentity{"Tamsel", "Test Desk", "device-0001", "9.9"},
                            JellyfinURLSession{&http, {}, {}});
  JellyfinItem bare{.id = std::string(fixture::film)};
  run([&]() -> platform::async::Async<void> { co_await library->play(bare, gone.resume(std::string(fixture::userId), token_), 0.0); });
  ASSERT_TRUE(library->playError());
  EXPECT_TRUE(library->playError()->starts_with("the server can't be reached")) << *library->playError();
  EXPECT_EQ(library->playError()->find("NSURLError"), std::string::npos) << *library->playError();
}

TEST_F(PlayTitle, BrowsersPerServerSignOutAndViews) {
  makeLibrary();
  int browserChanges = 0;
  library->changes().observe([&](MediaLibraryField field) { browserChanges += field == MediaLibraryField::browsers; });
  const auto account = accounts->accounts().front();
  const auto browser = library->browser(account);
  EXPECT_EQ(library->browser(JellyfinAccount{.server = account.server, .userId = "other"}), browser);
  EXPECT_EQ(browserChanges, 1);
  run([&]() -> platform::async::Async<void> { co_await browser->loadViews(false); });
  EXPECT_FALSE(browser->views().empty());
  EXPECT_FALSE(browser->error());
  server_->clearRequests();
  int viewChanges = 0;
  browser->changes().observe([&](ServerBrowserField) { ++viewChanges; });
  run([&]() -> platform::async::Async<void> { co_await browser->loadViews(false); });
  EXPECT_TRUE(requestsOf("/UserViews", 0).empty());
  run([&]() -> platform::async::Async<void> { co_await browser->loadViews(true); });
  EXPECT_EQ(viewChanges, 0);  // the same ids again tell nobody
  const auto views = browser->views();
  server_->setFault(Fault::statusAnswer("/UserViews", 500, "down"));
  run([&]() -> platform::async::Async<void> { co_await browser->loadViews(true); });
  EXPECT_TRUE(browser->error());
  EXPECT_EQ(browser->views(), views);
  library->signOut(account);
  EXPECT_TRUE(accounts->accounts().empty());
  EXPECT_NE(library->browser(account), browser);
}

TEST(MediaLibraryTitle, EpisodesCarryTheirSeriesAndCode) {
  const auto episode = [](std::optional<std::int64_t> season, std::optional<std::int64_t> number,
                          std::optional<std::string> series, std::string type = "Episode") {
    return JellyfinItem{.id = "e", .name = "Pilot", .type = type, .seriesName = std::move(series),
                        .indexNumber = number, .parentIndexNumber = season};
  };
  EXPECT_EQ(MediaLibrary::title(episode(2, 5, "Show")), "Show · S2E5 · Pilot");
  EXPECT_EQ(MediaLibrary::title(episode(3, std::nullopt, "Show")), "Show · S3 · Pilot");
  EXPECT_EQ(MediaLibrary::title(episode(std::nullopt, 5, "Show")), "Show · Pilot");
  EXPECT_EQ(MediaLibrary::title(episode(2, 5, std::nullopt)), "Pilot");
  EXPECT_EQ(MediaLibrary::title(episode(2, 5, "Show", "episode")), "Pilot");
  EXPECT_EQ(MediaLibrary::title(JellyfinItem{.id = "m", .type = "Movie"}), "");
}

}  // namespace
}  // namespace tamsel::player::testing

namespace tamsel::player::testing {
namespace {

TEST_F(PlayTitle, AStopWithNothingPlayingClosesAndTellsOnlyWhatChanged) {
  makeLibrary();
  EXPECT_FALSE(library->showsPlayer());
  EXPECT_FALSE(library->searchShown());
  EXPECT_EQ(library->quality(), Quality::original(std::nullopt));
  std::vector<MediaLibraryField> told;
  library->changes().observe([&](MediaLibraryField field) { told.push_back(field); });
  const int generation = library->playbackGeneration();
  reportLines.clear();
  stop();
  EXPECT_EQ(library->playbackGeneration(), generation + 1);
  EXPECT_EQ(bridge->ended, 1);
  EXPECT_TRUE(reportLines.empty());
  // showsPlayer was false already: not told; the records without equality always are.
  EXPECT_EQ(std::count(told.begin(), told.end(), MediaLibraryField::showsPlayer), 0);
  EXPECT_EQ(std::count(told.begin(), told.end(), MediaLibraryField::nowPlaying), 1);
  told.clear();
  library->setSearchShown(false);
  library->setOpenRequest(JellyfinItem{.id = "a", .name = "one"});
  library->setOpenRequest(JellyfinItem{.id = "a", .name = "renamed"});
  EXPECT_EQ(told, (std::vector<MediaLibraryField>{MediaLibraryField::openRequest}));
}

}  // namespace
}  // namespace tamsel::player::testing

namespace tamsel::player::testing {
namespace {

TEST_F(PlayTitle, AnEpisodeGetsItsNeighboursUpNextAndItsSeriesAsSubtitle) {
  makeLibrary();
  play("atlas101", std::nullopt);
  ASSERT_TRUE(rig.until([&] { return library->pendingWork() == 0 || rig.model->upNext(); }));
  ASSERT_TRUE(rig.until([&] { return rig.model->upNext().has_value(); }));
  EXPECT_EQ(rig.model->upNext()->title, "Soundings");
  EXPECT_EQ(rig.model->upNext()->detail, "S1E2 · Soundings");
  EXPECT_TRUE(rig.model->hasNextEpisode());
  EXPECT_FALSE(rig.model->hasPreviousEpisode());
  ASSERT_EQ(bridge->begun.size(), 1U);
  EXPECT_EQ(bridge->begun[0].title, "Charts");
  EXPECT_EQ(bridge->begun[0].subtitle, "Atlas");
  EXPECT_NE(std::find(reportLines.begin(), reportLines.end(),
                      "REPORT open atlas101 'Atlas · S1E1 · Charts' resume 0 s; prefs asked=false audio=original "
                      "tmdb=unset"),
            reportLines.end());
  // The card's button plays the next episode from its start at the library's quality.
  rig.model->upNext()->play();
  ASSERT_TRUE(rig.until([&] { return library->nowPlaying() && library->nowPlaying()->item.id == "atlas102"; }));
  ASSERT_TRUE(rig.until([&] { return rig.engines.made.back()->started.has_value(); }));
  EXPECT_EQ(rig.engines.made.back()->started->first, 0);
  ASSERT_TRUE(rig.until([&] { return library->pendingWork() <= 1; }));
}

}  // namespace
}  // namespace tamsel::player::testing

namespace tamsel::player::testing {
namespace {

TEST_F(PlayTitle, AStopHandsTheHostTheLastFrameOfAServerTitleOnly) {
  makeLibrary();
  std::vector<std::pair<std::string, int>> frames;
  library->setOnStoppedFrame([&](const JellyfinItem& item, const Still& still) { frames.emplace_back(item.id, still.width); });
  play(fixture::film, 0.0);
  rig.engines.made.back()->shownFrame = Still{.width = 1920, .height = 1080};
  stop();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0], (std::pair<std::string, int>{std::string(fixture::film), 1920}));
  EXPECT_EQ(rig.engines.made.back()->framesAsked, std::vector<double>{1920});
  run([&]() -> platform::async::Async<void> { co_await library->play(fixtureSource("two-tracks.mp4"), "Local"); });
  rig.engines.made.back()->shownFrame = Still{.width = 1920, .height = 1080};
  stop();
  EXPECT_EQ(frames.size(), 1U);  // a local file has no now-playing record
}

}  // namespace
}  // namespace tamsel::player::testing
