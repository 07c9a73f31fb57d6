// The generated rendition end to end over loopback: an ffmpeg title on a python origin, loaded and
// checked by the manifest loader and the zero-anchor check, served by the caption transport with a
// scripted lane; ffmpeg and the simulated receiver read the served master, and every origin
// refusal ends as `unavailable` with nothing served.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_rendition.h"
#include "player/cast/tests/caption_origin.h"
#include "player/cast/cast_session.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Captions = AirPlayGeneratedCaptions;
using Prepared = std::expected<std::shared_ptr<Captions>, Captions::Error>;
using Session = VideoAirPlaySession;
using namespace std::chrono_literals;

async::Async<Captions::Lane::Cues> spoken(Captions::Interval interval) {
  co_return std::vector{*AirPlaySubtitleCue::make(interval.lower + 0.5, interval.lower + 2, "spoken words")};
}
async::Async<void> nothing() { co_return; }

class ServedCaptionsTest : public ::testing::Test {
 protected:
  Prepared prepare(const std::string& path, double duration) {
    Captions::Request request{.delivery = VideoAirPlayInput::Delivery::serverStreaming,
                              .url = origin.url(path),
                              .lanes = {Captions::Lane{duration, spoken, nothing}},
                              .at = 0,
                              .onFailure = {}};
    return async::detached([&, request]() mutable {
             return Captions::prepare(std::move(request), Captions::productionDependencies(captionClock, true), diagnostics,
                                      captionClock);
           })
        .wait();
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }
  static void stop(const std::shared_ptr<Captions>& captions) { async::detached([captions] { return captions->stop(); }).wait(); }
  // The generator holds the diagnostics: every generation task has ended once it is ours alone.
  void TearDown() override {
    for (int i = 0; i < 4000 && diagnostics.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(diagnostics.use_count(), 1);
  }

  testing::CaptionOrigin origin;
  platform::ManualClock captionClock;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<AirPlayCaptionDiagnostics> diagnostics = std::make_shared<AirPlayCaptionDiagnostics>(
      captionClock, [this](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      });
};

TEST_F(ServedCaptionsTest, AReceiverPlaysTheTitleWithTheGeneratedRendition) {
  origin.makeTitle(12);
  const auto prepared = prepare("/master.m3u8", 12);
  ASSERT_TRUE(prepared);
  const std::string url = (*prepared)->url();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));

  // The served master: the generated rendition, the variant back on the origin.
  const auto master = platform::testing::runProgram({"curl", "-s", url}).output;
  EXPECT_NE(master.find("NAME=\"Tamsel Captions\",LANGUAGE=\"und\""), std::string::npos) << master;
  EXPECT_NE(master.find("\n" + origin.url("/media.m3u8") + "\n"), std::string::npos) << master;
  // ffmpeg's HLS reader accepts it and reads the title through it.
  const auto read = platform::testing::runFFmpeg({"-i", url, "-c", "copy", "-f", "null", "-"});
  EXPECT_EQ(read.status, 0) << read.output;

  // The simulated receiver: prepared on the captions' URL, the rendition chosen by NAME, played.
  platform::ManualClock clock;
  platform::MainQueue queue;
  async::MainActor main{queue};
  platform::cast::SimulatedReceiver receiver{clock};
  auto session = Session::make(receiver, main, clock, 20s);
  const auto runUntil = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) {
      receiver.settle();
      if (main.runPending() == 0) clock.advance(50ms);
    }
    return done();
  };
  auto preparing = async::spawn(main.executor(), session->prepare({.url = url, .at = 0, .generatedCaptions = true}));
  ASSERT_TRUE(runUntil([&] { return preparing.isFinished(); }));
  ASSERT_TRUE(preparing.wait()) << receiver.failure().value_or("");
  ASSERT_TRUE(session->generatedCaptionGroup());
  EXPECT_EQ(session->generatedCaptionGroup()->front().name, "Tamsel Captions");
  session->activate(1);
  const std::string vtt = url.substr(0, url.size() - 10) + "subtitle-0.vtt";
  const auto fetchedVtt = [&] {
    const auto fetched = receiver.fetched();
    return std::find(fetched.begin(), fetched.end(), vtt) != fetched.end();
  };
  EXPECT_TRUE(runUntil(fetchedVtt)) << receiver.failure().value_or("");
  EXPECT_FALSE(receiver.failure()) << *receiver.failure();
  session->stop();
  main.runPending();
  receiver.settle();
  main.runPending();

  const auto segment = platform::testing::runProgram({"curl", "-s", vtt}).output;
  EXPECT_NE(segment.find("00:00:00.500 --> 00:00:02.000\nspoken words"), std::string::npos) << segment;
  stop(*prepared);
  for (const auto& line : logged()) EXPECT_EQ(line.find("http"), std::string::npos) << line;  // no URL is logged
}

TEST_F(ServedCaptionsTest, EveryOriginRefusalIsUnavailableAndNothingIsServed) {
  origin.makeTitle(4);
  const std::string media = origin.read("media.m3u8");
  std::string live = media;
  live.erase(live.find("#EXT-X-ENDLIST"));
  origin.write("live.m3u8", live);
  origin.write("live-master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlive.m3u8\n");
  origin.write("two-master.m3u8",
               "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nmedia.m3u8\n");
  std::string oversized = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n";
  while (oversized.size() <= 1048576) oversized += "#" + std::string(999, 'x') + "\n";
  origin.write("big-master.m3u8", oversized);

  testing::CaptionOrigin ts;
  ts.makeTitle(4, "", true);
  testing::CaptionOrigin late;  // its timeline starts at 10 s
  late.makeTitle(4, "-output_ts_offset 10");
  for (const std::string& url : {origin.url("/two-master.m3u8"), origin.url("/live-master.m3u8"),
                                 origin.url("/big-master.m3u8"), origin.url("/away/master.m3u8"), ts.url("/master.m3u8"),
                                 late.url("/master.m3u8")}) {
    lines.clear();
    Captions::Request request{.delivery = VideoAirPlayInput::Delivery::serverStreaming, .url = url,
                              .lanes = {Captions::Lane{4, spoken, nothing}}, .at = 0, .onFailure = {}};
    const auto prepared = async::detached([&, request]() mutable {
                            return Captions::prepare(std::move(request), Captions::productionDependencies(captionClock, true),
                                                     diagnostics, captionClock);
                          }).wait();
    ASSERT_FALSE(prepared) << url;
    EXPECT_EQ(std::get<Captions::Failure>(prepared.error()), Captions::Failure::unavailable) << url;
    const auto all = logged();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const std::string& line) { return line.find("listener") != std::string::npos; }))
        << url;
    EXPECT_NE(all.back().find("stage=prepare event=failed"), std::string::npos) << url;
  }
  // The late origin passed the loader and failed the anchor (ffmpeg states the offset as an edit).
  const auto last = logged();
  EXPECT_NE(last[last.size() - 2].find("stage=zeroAnchor event=failed"), std::string::npos)
      << last[last.size() - 2];
}

}  // namespace
}  // namespace tamsel::player
