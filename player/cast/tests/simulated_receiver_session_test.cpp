// The native session on the simulated receiver: an HLS title made by ffmpeg, with the generated
// caption rendition written by the subtitle segment plan, served by the local HTTP server on
// loopback, prepared, captions selected, played to its end on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/os/clock.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/webvtt_segment_plan.h"
#include "player/cast/cast_http_server.h"
#include "player/cast/cast_session.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Resource = LocalAirPlayHTTPServer::Resource;
using Session = VideoAirPlaySession;
using Outcome = std::expected<void, Session::PrepareError>;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

class SimulatedReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = folder.path();
    // 4 s at 10 frames a second in 1 s segments; the transport stream starts at 1.4 s.
    platform::testing::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 4 "
                                  "-c:v mpeg2video -g 10 -f hls -hls_time 1 -hls_playlist_type vod "
                                  "-hls_segment_filename '" + (dir / "segment-%d.ts").string() + "' '" +
                                  (dir / "media.m3u8").string() + "'");
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      const bool playlist = entry.path().extension() == ".m3u8";
      served[entry.path().filename().string()] = {bytes, playlist ? "application/vnd.apple.mpegurl" : "video/mp2t"};
    }
    const auto plan = AirPlaySubtitleSegmentPlan::make(4, 2);
    ASSERT_TRUE(plan);
    const std::vector cues{*AirPlaySubtitleCue::make(0.5, 1.5, "first"), *AirPlaySubtitleCue::make(2.5, 3.5, "second")};
    served["subtitles.m3u8"] = {bytesOf(*plan->playlist()), "application/vnd.apple.mpegurl"};
    for (std::int64_t i = 0; i < plan->segmentCount(); ++i) {
      served["subtitle-" + std::to_string(i) + ".vtt"] = {bytesOf(*plan->webVTT(i, cues)), "text/vtt"};
    }
    served["index.m3u8"] = {bytesOf("#EXTM3U\n#EXT-X-VERSION:3\n"
                                    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Tamsel Captions\","
                                    "LANGUAGE=\"en\",DEFAULT=NO,AUTOSELECT=NO,URI=\"subtitles.m3u8\"\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=160x120,SUBTITLES=\"subs\"\n"
                                    "media.m3u8\n"),
                            "application/vnd.apple.mpegurl"};
    auto started = LocalAirPlayHTTPServer::start(
        "127.0.0.1", true, 30,
        [this](std::string name) -> async::Async<std::expected<Resource, std::string>> {
          {
            std::lock_guard lock(mutex);
            asked.push_back(name);
          }
          const auto found = served.find(name);
          if (found == served.end()) co_return std::unexpected("no " + name);
          co_return found->second;
        },
        serverClock);
    ASSERT_TRUE(started);
    server = std::move(*started);
    session = Session::make(receiver, main, clock, 20s);
  }
  void TearDown() override {
    session->stop();
    main.runPending();
    receiver.settle();
    main.runPending();
  }

  // Runs the session and the receiver until `done`, stepping the clock by `step` whenever both wait.
  bool runUntil(const std::function<bool()>& done, platform::Clock::Duration step, int steps = 4000) {
    for (int i = 0; i < steps; ++i) {
      receiver.settle();
      if (done()) return true;
      if (main.runPending() == 0) clock.advance(step);
    }
    return done();
  }
  Outcome prepare(Session::PrepareRequest request) {
    auto task = async::spawn(main.executor(), session->prepare(std::move(request)));
    EXPECT_TRUE(runUntil([&] { return task.isFinished(); }, 20ms));
    return task.isFinished() ? task.wait() : Outcome();
  }
  std::vector<std::string> namesAsked() {
    std::lock_guard lock(mutex);
    return asked;
  }

  platform::testing::TempFolder folder{"airplay-simulated"};
  std::map<std::string, Resource> served;
  std::mutex mutex;
  std::vector<std::string> asked;
  platform::ManualClock serverClock;
  platform::ManualClock clock;
  platform::MainQueue queue;
  async::MainActor main{queue};
  std::unique_ptr<LocalAirPlayHTTPServer> server;
  platform::cast::SimulatedReceiver receiver{clock};
  std::shared_ptr<Session> session;
};

TEST_F(SimulatedReceiverTest, PlaysAServedHlsTitleWithItsCaptionRendition) {
  const auto prepared = prepare({.url = server->url(), .at = 1.5, .generatedCaptions = true});
  ASSERT_TRUE(prepared) << receiver.failure().value_or("");
  EXPECT_EQ(session->state(), Session::State::ready);
  ASSERT_TRUE(session->duration());
  EXPECT_NEAR(*session->duration(), 4, 0.01);
  ASSERT_TRUE(session->generatedCaptionGroup());
  EXPECT_EQ(session->generatedCaptionGroup()->front().language, "en");
  ASSERT_TRUE(receiver.firstFrameTime());
  EXPECT_NEAR(*receiver.firstFrameTime(), 1.5, 1e-6);  // exact: not the keyframe at 1 s

  using platform::cast::CastTimeControl;
  EXPECT_EQ(receiver.timeControlStatus(), CastTimeControl::paused);
  EXPECT_NEAR(receiver.currentTime(), 1.5, 1e-6);
  EXPECT_TRUE(receiver.isExternalPlaybackActive());  // the session allowed it and the title is open
  std::atomic<int> ends = 0;
  auto endToken = receiver.observeItemEnd([&] { ++ends; });
  int dropped = 0;
  auto droppedToken = receiver.observeItemEnd([&] { ++dropped; });
  droppedToken.reset();

  session->activate(2);
  EXPECT_EQ(receiver.timeControlStatus(), CastTimeControl::playing);
  const auto playStart = clock.now();
  ASSERT_TRUE(runUntil([&] { return receiver.currentTime() >= 2.5 || receiver.failure(); }, 100ms));
  EXPECT_FALSE(receiver.ended());
  EXPECT_EQ(ends, 0);
  ASSERT_TRUE(runUntil([&] { return receiver.ended() || receiver.failure(); }, 100ms));
  EXPECT_FALSE(receiver.failure()) << *receiver.failure();
  EXPECT_NEAR(receiver.position(), 3.9, 1e-6);
  EXPECT_NEAR(receiver.currentTime(), 3.9, 1e-6);
  EXPECT_EQ(receiver.timeControlStatus(), CastTimeControl::paused);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(dropped, 0);
  // 2.4 s of title at twice the rate: the clock, not the network, paces the receiver.
  const double took = std::chrono::duration<double>(clock.now() - playStart).count();
  EXPECT_GE(took, 1.2 - 1e-9);
  EXPECT_LE(took, 1.2 + 0.2);

  const auto names = namesAsked();
  for (const char* name : {"index.m3u8", "media.m3u8", "segment-0.ts", "segment-3.ts", "subtitles.m3u8",
                           "subtitle-0.vtt", "subtitle-1.vtt"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  const auto fetched = receiver.fetched();
  EXPECT_EQ(fetched.front(), server->url());
  EXPECT_TRUE(std::all_of(fetched.begin(), fetched.end(), [&](const std::string& url) {
    return url.starts_with(server->url().substr(0, server->url().size() - 10));
  }));
}

TEST_F(SimulatedReceiverTest, ClearsCaptionsAndFailsOnAMissingTitle) {
  ASSERT_TRUE(prepare({.url = server->url(), .at = 0}));
  EXPECT_FALSE(session->generatedCaptionGroup());
  const auto names = namesAsked();
  EXPECT_EQ(std::find(names.begin(), names.end(), "subtitles.m3u8"), names.end());
  EXPECT_NEAR(*receiver.firstFrameTime(), 0, 1e-6);

  const std::string missing = server->url().substr(0, server->url().size() - 10) + "absent.m3u8";
  const auto failed = prepare({.url = missing});
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::get<Session::Failure>(failed.error()), Session::Failure::preparationFailed);
  EXPECT_EQ(session->state(), Session::State::failed);
}

}  // namespace
}  // namespace tamsel::player
