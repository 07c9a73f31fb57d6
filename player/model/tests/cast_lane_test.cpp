// The casting lane (label netns, scripts/netns): a title handed off by the player model goes to a
// real UPnP MediaRenderer, Debian's gmediarender (GStreamer's playbin with fake sinks that keep the
// clock, so it plays in real time), on a private
// network. The test process enters a network namespace of its own before anything starts (main
// below); a veth pair joins it to a second namespace where the renderer runs, so the search's
// multicast and the served title never reach the machine's network. The renderer's state is read
// back independently with curl. Skipped, with the reason, without root or the lane's packages.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cast/routed_cast_player.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/cast/upnp_soap.h"
#include "platform/cast/upnp_transport.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/model/tests/model_rig.h"
#include "player/model/video_airplay_failure.h"
#include "player/testing/media_server_stand_in.h"

namespace {
std::string laneUnavailable;  // why the lane cannot run here; empty once main() entered the namespace
}

namespace tamsel::player {
namespace {

namespace kit = platform::testing;
namespace cast = platform::cast;
using namespace std::chrono_literals;
using Kind = PlaybackEngineState::Kind;

constexpr const char* rendererName = "Tamsel Lane Renderer";

// The private network: 10.79.0.1 here, 10.79.0.2 in the renderer's namespace, multicast routed over
// the pair on both sides.
std::string networkScript(const std::string& space) {
  return "set -e\n"
         "ip link set lo up\n"
         "ip link add tslcast0 type veth peer name tslcast1\n"
         "ip addr add 10.79.0.1/24 dev tslcast0\n"
         "ip link set tslcast0 up\n"
         "ip route add 224.0.0.0/4 dev tslcast0\n"
         "ip netns add " + space + "\n"
         "ip link set tslcast1 netns " + space + "\n"
         "ip -n " + space + " link set lo up\n"
         "ip -n " + space + " addr add 10.79.0.2/24 dev tslcast1\n"
         "ip -n " + space + " link set tslcast1 up\n"
         "ip -n " + space + " route add 224.0.0.0/4 dev tslcast1\n";
}

// The element's text in an answer, or empty.
std::string elementText(const std::string& xml, const std::string& name) {
  const auto open = xml.find("<" + name + ">");
  const auto close = xml.find("</" + name + ">");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return xml.substr(open + name.size() + 2, close - open - name.size() - 2);
}

struct CastLaneRig : testing::ModelRig {
  CastLaneRig() {
    castPlayer = &routed;
    airPlayLoopback = false;  // served where the renderer can fetch it
    makeModel();
  }
  ~CastLaneRig() {
    closeModel();
    routed.clearItem();
    steps([&] { return routed.settled(); }, 20s);  // the renderer's control task ends first
    here.settle();
  }

  // Runs the model, the local player and the renderer's poll until `done`, the rig's clock kept
  // at the pace of real time (the renderer plays in real time).
  bool steps(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      here.settle();
      if (done()) return true;
      if (queue.runPending() == 0) {
        std::this_thread::sleep_for(10ms);
        clock.advance(10ms);
      }
    }
    return done();
  }

  cast::SimulatedReceiver here{clock};
  platform::HttpClient http{platform::Clock::monotonic()};
  cast::RoutedCastPlayer routed{here, http, actor, clock};
};

class CastLane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!laneUnavailable.empty()) GTEST_SKIP() << laneUnavailable;
    for (const char* tool : {"ip", "gmediarender", "curl", "ffmpeg"}) {
      if (!kit::hasProgram(tool)) GTEST_SKIP() << "needs " << tool << " (scripts/netns installs the lane's packages)";
    }
    space_ = "tamsel-cast-" + std::to_string(getpid());
    const auto made = kit::runProgram({"sh", "-c", networkScript(space_)});
    ASSERT_EQ(made.status, 0) << made.output;
    // A minute of a small H.264 picture with two AAC tracks, the shape the rig's engines report.
    title_ = folder_.path() / "title.mp4";
    const auto encoded = kit::runFFmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=60", "-f", "lavfi", "-i",
                                             "sine=f=440:d=60:r=48000", "-f", "lavfi", "-i", "sine=f=660:d=60:r=48000",
                                             "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset",
                                             "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "64k",
                                             "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
                                             title_.string()});
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    renderer_ = kit::startProgram(
        kit::tiedToThisProcess({"ip", "netns", "exec", space_, "gmediarender", "-I", "tslcast1", "-f", rendererName,
                                    "-u", "7a1c0f3e-5b2d-4c8e-9f10-00000000ca57", "--gstout-videopipe",
                                    "fakesink sync=true", "--gstout-audiopipe", "fakesink sync=true", "--logfile",
                                    (folder_.path() / "gmediarender.log").string()}));
    ASSERT_GT(renderer_.pid, 0);
  }
  void TearDown() override {
    if (renderer_.pid > 0) kit::stopProgram(renderer_);
    if (!space_.empty()) (void)kit::runProgram({"ip", "netns", "del", space_});
  }

  // The renderers that answer a search, asked again until one does (the renderer takes a moment).
  std::vector<cast::FoundRenderer> search(CastLaneRig& rig) {
    for (int attempt = 0; attempt < 15; ++attempt) {
      cast::SsdpSearch asked{.window = 1s, .maxWaitSeconds = 1};
      auto task = platform::async::spawn(rig.actor.executor(),
                                         cast::searchRenderers(rig.http, platform::Clock::monotonic(), asked));
      EXPECT_TRUE(rig.steps([&] { return task.isFinished(); }));
      auto found = task.wait();
      if (!found.empty()) return found;
    }
    return {};
  }

  // What the renderer answers `action` on AVTransport, asked with curl.
  std::string ask(const cast::FoundRenderer& renderer, const std::string& action) {
    const auto& service = renderer.description.avTransport;
    const std::string body = cast::soapRequestBody(service.type, action, {{"InstanceID", "0"}});
    const auto answered = kit::runProgram({"curl", "-s", "--max-time", "5", "-H", "Content-Type: text/xml; charset=\"utf-8\"",
                                               "-H", "SOAPACTION: " + cast::soapActionHeader(service.type, action),
                                               "--data-binary", body, service.control.text()});
    return answered.output;
  }
  std::string transportState(const cast::FoundRenderer& renderer) {
    return elementText(ask(renderer, "GetTransportInfo"), "CurrentTransportState");
  }
  double position(const cast::FoundRenderer& renderer) {
    return cast::parseUpnpTime(elementText(ask(renderer, "GetPositionInfo"), "RelTime")).value_or(-1);
  }

  kit::TempFolder folder_{"cast-lane"};
  std::filesystem::path title_;
  std::string space_;
  kit::RunningProgram renderer_;
};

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
  EXPECT_TRUE(rig.here.fetched().front().starts_with("http://10.79.0.1:")) << rig.here.fetched().front();

  const auto found = search(rig);
  ASSERT_EQ(found.size(), 1u) << "gmediarender never answered the search";
  EXPECT_EQ(found[0].description.friendlyName, rendererName);
  EXPECT_EQ(found[0].localAddress, "10.79.0.1");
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
  testing::MediaServerStandIn server({.folder = folder_.path(), .privateAddress = "10.79.0.1"});
  server.addToken("lanetoken", testing::fixture::userId);
  const std::string url = server.privateUrl("/Videos/" + std::string(testing::fixture::film) +
                                            "/master.m3u8?MediaSourceId=" + std::string(testing::fixture::filmSource) +
                                            "&SegmentContainer=" + GetParam() + "&api_key=lanetoken");
  CastLaneRig rig;
  auto opened = FileByteSource::open(server.mediaFolder() / "title.mp4");
  ASSERT_TRUE(opened);
  rig.open(std::make_shared<FileByteSource>(std::move(*opened)), 2, true);
  rig.model->setPrepareVideoAirPlaySource(
      [url](std::optional<int>) -> platform::async::Async<std::expected<VideoAirPlayInput, VideoAirPlayFailure>> {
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
  ASSERT_TRUE(rig.routed.receivers().choose(rendererName));
  ASSERT_TRUE(rig.steps([&] { return transportState(found[0]) == "PLAYING"; }))
      << "the renderer did not play the server's title; its state: " << transportState(found[0]);
  ASSERT_TRUE(rig.steps([&] {
    const double at = position(found[0]);
    return at >= 4.5 && at <= 8;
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

// Enters a network namespace of its own before any thread exists, so that every socket of the
// test, and every thread that opens one, lives on the private network.
int main(int argc, char** argv) {
  if (geteuid() != 0) {
    laneUnavailable = "needs root: the lane makes network namespaces";
  } else if (unshare(CLONE_NEWNET) != 0) {
    laneUnavailable = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
