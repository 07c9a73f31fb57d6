// The casting lane (label netns, scripts/netns): a title handed off by the player model goes to a
// real UPnP MediaRenderer, Debian's gmediarender (GStreamer's playbin with fake sinks that keep the
// clock, so it plays in real time), on a private
// network. The test process enters a network namespace of its own before anything starts (main
// below); a veth pair joins it to a second namespace where the renderer runs, so the search's
// multicast and the served title never reach the machine's network. The renderer's state is read
// back independently with curl. Skipped, with the reason, without root or the lane's packages.
#include <fstream>
#include <iostream>
#include <regex>

#include <gtest/gtest.h>

#include "player/model/tests/cast_lane_rig.h"

namespace tamsel::player {
namespace {

using namespace lane;
using Kind = PlaybackEngineState::Kind;

TEST_F(CastLane, ATitleHandedOffPlaysOnTheRendererFollowsItsTransportAndComesBackWhenItVanishes) {
  CastLaneRig rig;
  auto opened = FileByteSource::open(title_);
  ASSERT_TRUE(opened);
  rig.open(std::make_shared<FileByteSource>(std::move(*opened)), 2, true);

  // The hand-off: repackaged, served on the private network's address, prepared here.
  auto task = platform::async::spawn(rig.actor.executor(),
                                     [&]() -> platform::async::Async<void> { co_await rig.model->beginVideoAirPlay(false); });
  ASSERT_TRUE(rig.steps([&] { return task.isFinished(); }));
  PlayerModel& model = *rig.model;
  ASSERT_TRUE(model.videoAirPlaySession()) << model.videoAirPlayError().value_or("") << " " << rig.here.failure().value_or("");
  EXPECT_FALSE(rig.routed.isExternalPlaybackActive());
  ASSERT_FALSE(rig.here.fetched().empty());
  EXPECT_TRUE(rig.here.fetched().front().starts_with("http://" + hostAddress() + ":")) << rig.here.fetched().front();

  const auto found = search(rig);
  ASSERT_EQ(found.size(), 1u) << "gmediarender never answered the search";
  EXPECT_EQ(found[0].description.friendlyName, rendererName);
  EXPECT_EQ(found[0].localAddress, hostAddress());
  rig.routed.offer(found);
  ASSERT_TRUE(rig.routed.receivers().choose(rendererName));

  // It plays there: the renderer says PLAYING and its position moves on; the model follows it.
  ASSERT_TRUE(rig.steps([&] { return transportState(found[0]) == "PLAYING"; }))
      << "the renderer did not play the title; its state: " << transportState(found[0]);
  const double early = position(found[0]);
  ASSERT_TRUE(rig.steps([&] { return position(found[0]) >= early + 2; })) << "the position stayed at " << early;
  EXPECT_TRUE(rig.routed.isExternalPlaybackActive());
  ASSERT_TRUE(rig.steps([&] { return model.state().kind == Kind::playing && model.time() >= early + 2; }));
  EXPECT_TRUE(model.videoAirPlaySession());

  // Pause and seek take effect on the renderer.
  model.togglePlay();
  ASSERT_TRUE(rig.steps([&] { return transportState(found[0]) == "PAUSED_PLAYBACK"; }));
  ASSERT_TRUE(rig.steps([&] { return model.state().kind == Kind::paused; }));
  model.seek(40, std::nullopt);
  ASSERT_TRUE(rig.steps([&] {
    const double at = position(found[0]);
    return at >= 39.5 && at <= 41;
  })) << "the renderer is at " << position(found[0]);
  EXPECT_TRUE(rig.steps([&] { return std::abs(model.time() - 40) <= 1; })) << "the model is at " << model.time();
  model.togglePlay();
  ASSERT_TRUE(rig.steps([&] { return transportState(found[0]) == "PLAYING" && position(found[0]) >= 41; }));

  // The renderer vanishes: the hand-off ends with the native player's failure and playback comes
  // back here, near where the renderer got to.
  const double reached = model.time();
  kill(renderer_.pid, SIGKILL);
  kit::finishProgram(renderer_);
  renderer_ = {};
  ASSERT_TRUE(rig.steps([&] { return !model.videoAirPlaySession(); }));
  EXPECT_EQ(model.videoAirPlayError(), videoAirPlayNativeFailedText);
  EXPECT_FALSE(rig.engine().suspended);
  ASSERT_FALSE(rig.engine().seeks.empty());
  EXPECT_NEAR(rig.engine().seeks.back().first, reached, 5);
}

// A title from the media server, in the segment form the player asks for, cast mid-title: the
// stand-in serves it on the private network too, so the renderer fetches the server's own HLS. The
// position carries to the renderer (its SetAVTransportURI and REL_TIME Seek, read back with
// GetPositionInfo), a pause and a seek follow, and playback comes back here where the renderer was.
// The renderer's own log shows the URI it was given and the seek.
class ServerTitleLane : public CastLane, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerTitleLane, CastsMidTitleSeeksPausesAndComesBack) {
  if (IsSkipped()) return;
  testing::MediaServerStandIn server({.folder = folder_.path(), .privateAddress = hostAddress()});
  server.addToken("lanetoken", testing::fixture::userId);
  const std::string url = server.privateUrl("/Videos/" + std::string(testing::fixture::film) +
                                            "/master.m3u8?MediaSourceId=" + std::string(testing::fixture::filmSource) +
                                            "&SegmentContainer=" + GetParam() + "&api_key=lanetoken");
  CastLaneRig rig;
  auto opened = FileByteSource::open(server.mediaFolder() / "title.mp4");
  ASSERT_TRUE(opened);
  rig.open(std::make_shared<FileByteSource>(std::move(*opened)), 2, true);
  rig.model->setPrepareVideoAirPlaySource(
      [url](std::optional<int>) -> platform::async::Async<std::expected<VideoAirPlayInput, VideoCastFailure>> {
        co_return VideoAirPlayInput{url, {}, VideoAirPlayInput::Delivery::serverStreaming};
      });
  rig.engine().now = 5;  // mid-title

  auto task = platform::async::spawn(rig.actor.executor(),
                                     [&]() -> platform::async::Async<void> { co_await rig.model->beginVideoAirPlay(false); });
  ASSERT_TRUE(rig.steps([&] { return task.isFinished(); }));
  PlayerModel& model = *rig.model;
  ASSERT_TRUE(model.videoAirPlaySession()) << model.videoAirPlayError().value_or("") << " "
                                           << rig.here.failure().value_or("");
  ASSERT_TRUE(rig.here.firstFrameTime());
  EXPECT_NEAR(*rig.here.firstFrameTime(), 5, 0.1);

  const auto found = search(rig);
  ASSERT_EQ(found.size(), 1u) << "gmediarender never answered the search";
  rig.routed.offer(found);
  const auto chosen = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.routed.receivers().choose(rendererName));
  ASSERT_TRUE(rig.steps([&] { return transportState(found[0]) == "PLAYING"; }))
      << "the renderer did not play the server's title; its state: " << transportState(found[0]);
  // At 5 s, on for as long as it has played since it was chosen (its position ticks once a second).
  const auto playedSince = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - chosen).count(); };
  ASSERT_TRUE(rig.steps([&] {
    const double at = position(found[0]);
    return at >= 4.5 && at <= 5 + playedSince() + 1;
  })) << "the renderer is at " << position(found[0]) << ", not where the title was";

  model.togglePlay();
  ASSERT_TRUE(rig.steps([&] { return transportState(found[0]) == "PAUSED_PLAYBACK"; }));
  const auto asked = std::chrono::steady_clock::now();
  model.seek(9, std::nullopt);
  ASSERT_TRUE(rig.steps([&] {
    const double at = position(found[0]);
    return at >= 8.5 && at <= 9.5;
  })) << "the renderer is at " << position(found[0]);
  std::cout << "the seek read back from the renderer after "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count() << " s\n";
  EXPECT_TRUE(rig.steps([&] { return std::abs(model.time() - 9) <= 1; })) << "the model is at " << model.time();

  // Back to this machine at the renderer's position.
  model.finishVideoAirPlay(true, std::nullopt);
  ASSERT_TRUE(rig.steps([&] { return !model.videoAirPlaySession(); }));
  EXPECT_FALSE(rig.engine().suspended);
  ASSERT_FALSE(rig.engine().seeks.empty());
  EXPECT_NEAR(rig.engine().seeks.back().first, 9, 1);

  std::ifstream log(folder_.path() / "gmediarender.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(logged.find("/Videos/" + std::string(testing::fixture::film) + "/master.m3u8"), std::string::npos)
      << "the renderer's log names no URI of the title:\n" << logged;
  // The renderer logs the position a seek set with its milliseconds (its once-a-second ticks have
  // none): the hand-over's seek to where the title was, then the seek to 9 s.
  std::vector<double> sought;
  const std::regex seekLine(R"(RelativeTimePosition: (\d+):(\d\d):(\d\d\.\d{3}))");
  for (auto it = std::sregex_iterator(logged.begin(), logged.end(), seekLine); it != std::sregex_iterator(); ++it)
    sought.push_back(std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stod((*it)[3]));
  ASSERT_GE(sought.size(), 2u) << "the renderer's log shows no seek at the hand-over:\n" << logged;
  EXPECT_GE(sought.front(), 4.5);
  EXPECT_LE(sought.front(), 8);
  EXPECT_NEAR(sought.back(), 9, 0.01);
}

INSTANTIATE_TEST_SUITE_P(SegmentForms, ServerTitleLane, ::testing::Values("mp4", "ts"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tamsel::player

int main(int argc, char** argv) {
  tamsel::player::lane::enterLaneNamespace();  // before any thread exists
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
