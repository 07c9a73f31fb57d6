// The library as the statistics sampler reads it: its own player, the now-playing session's client
// only while a server title plays (not for a local file, not after the stop) and the store's sign-ins.
#include "player/library/tests/library_rig.h"
#include "player/model/player_model.h"

namespace tamsel::player::testing {
namespace {

using LibraryStats = LibraryTest;

TEST_F(LibraryStats, TheSamplerSeesThePlayerTheServerTitlesClientAndTheSignIns) {
  makeLibrary();
  StatsLibrary& stats = *library;
  EXPECT_EQ(&stats.playerModel(), rig.model.get());
  EXPECT_FALSE(stats.nowPlayingClient());
  ASSERT_EQ(stats.signIns().size(), 1U);
  EXPECT_EQ(stats.signIns().front().server, session().client.server());
  EXPECT_EQ(stats.signIns().front().userName, std::string(fixture::userName));

  play(fixture::film);
  ASSERT_TRUE(stats.nowPlayingClient());
  EXPECT_EQ(stats.nowPlayingClient()->server(), session().client.server());
  EXPECT_EQ(stats.nowPlayingClient()->server(), library->nowPlaying()->session.client.server());

  const auto file = fixtureSource("two-tracks.mp4");
  run([&]() -> platform::async::Async<void> { co_await library->play(file, "Two tracks"); });
  ASSERT_TRUE(rig.model->engine());
  EXPECT_FALSE(stats.nowPlayingClient());  // a local file has no server

  play(fixture::film);
  ASSERT_TRUE(stats.nowPlayingClient());
  stop();
  EXPECT_FALSE(stats.nowPlayingClient());

  // A sign-in added later is read from the store as it is then.
  accounts->add(JellyfinSession{accounts->client("http://127.0.0.2:1"), "u2", "t2"}, std::nullopt, std::string("second"));
  EXPECT_EQ(stats.signIns().size(), 2U);
  EXPECT_EQ(stats.signIns().back().userName, std::string("second"));
}

}  // namespace
}  // namespace tamsel::player::testing
