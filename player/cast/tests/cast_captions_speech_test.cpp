// End to end with recognition: espeak-ng's voice in a title, its video as an fMP4 HLS origin on
// loopback, a caption lane on the default pack (whose decoder always writes "hello world") over the
// title's caption audio; the generated rendition is prepared and the simulated receiver fetches
// "subtitle-0.vtt", which holds the recognised cue. Runs the 0.6B towers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/cast_captions_rendition.h"
#include "player/cast/tests/caption_origin.h"
#include "player/cast/tests/speech_lane.h"
#include "player/cast/cast_session.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Captions = AirPlayGeneratedCaptions;
using namespace std::chrono_literals;

TEST(CastCaptionsOfSpeech, TheReceiverFetchesARecognisedCue) {
  if (const auto why = testing::SpeechLane::unavailable()) GTEST_SKIP() << *why;
  platform::testing::TempFolder folder("airplay-speech");
  const auto title = testing::SpeechLane::makeTitle(folder.path(), 12, 1);
  testing::CaptionOrigin origin;
  origin.makeTitle(12);
  const auto lane = testing::SpeechLane::make(title);
  EXPECT_NEAR(lane->duration(), 12, 0.1);

  platform::ManualClock captionClock;  // the prewarm budget never passes: recognition takes real time
  int failures = 0;
  const VideoAirPlayInput input{.url = origin.url("/master.m3u8"), .cleanup = {}, .delivery = VideoAirPlayInput::Delivery::serverStreaming};
  auto prepared = async::detached([&] {
                    return Captions::prepare(input, {lane}, 0, [&] { ++failures; }, captionClock, true);
                  }).wait();
  ASSERT_TRUE(prepared);
  const std::string url = (*prepared)->url();

  platform::ManualClock clock;
  platform::MainQueue queue;
  async::MainActor main{queue};
  platform::cast::SimulatedReceiver receiver{clock};
  auto session = VideoAirPlaySession::make(receiver, main, clock, 20s);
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
  session->activate(1);
  const std::string vtt = url.substr(0, url.size() - 10) + "subtitle-0.vtt";
  EXPECT_TRUE(runUntil([&] {
    const auto fetched = receiver.fetched();
    return std::find(fetched.begin(), fetched.end(), vtt) != fetched.end();
  }));
  session->stop();
  main.runPending();
  receiver.settle();
  main.runPending();

  const auto segment = platform::testing::runProgram({"curl", "-s", vtt}).output;
  EXPECT_NE(segment.find(" --> "), std::string::npos) << segment;
  EXPECT_NE(segment.find("hello world"), std::string::npos) << segment;
  EXPECT_EQ(failures, 0);
  async::detached([c = *prepared] { return c->stop(); }).wait();
}

}  // namespace
}  // namespace tamsel::player
