#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/cast/cast_player_memory.h"
#include "platform/os/clock.h"
#include "player/cast/tests/local_media_fixtures.h"
#include "player/cast/cast_session.h"
#include "player/playback/engine_records.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using platform::cast::CastItemStatus;
using platform::cast::CastRendition;
using platform::cast::MemoryCastPlayer;
using Session = VideoAirPlaySession;
using SessionFailure = Session::Failure;
using Outcome = std::expected<void, Session::PrepareError>;
using namespace std::chrono_literals;

using testing::nan;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlaybackEvents::setSink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  void TearDown() override {
    session->stop();
    main.runPending();  // the stopped preparation's worker and deadline end here
    PlaybackEvents::setSink(nullptr);
  }

  async::Task<Outcome> start(Session::PrepareRequest request) {
    auto task = async::spawn(main.executor(), session->prepare(std::move(request)));
    main.runPending();
    return task;
  }
  // Lets the 20 ms polls run `polls` times.
  void poll(int polls) {
    for (int i = 0; i < polls; ++i) {
      clock.advance(20ms);
      main.runPending();
    }
  }
  static bool cancelled(const Outcome& outcome) {
    return !outcome && std::holds_alternative<async::CancellationError>(outcome.error());
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // The log's lines without their elapsed times.
  std::vector<std::string> steps() {
    std::vector<std::string> shapes;
    for (std::string line : logged()) {
      if (auto at = line.find(" elapsed="); at != std::string::npos) line.resize(at);
      shapes.push_back(line);
    }
    return shapes;
  }
  void expectFailedCleanly(SessionFailure reason) {
    EXPECT_EQ(session->state(), Session::State::failed);
    EXPECT_EQ(session->failure(), reason);
    EXPECT_FALSE(session->duration());
    EXPECT_FALSE(session->requestedPlaying());
    EXPECT_FALSE(session->hasPreparationLayer());
    EXPECT_FALSE(player.layerAttached);
    EXPECT_FALSE(player.hasItem());
    EXPECT_FALSE(session->isPreparing());
  }

  platform::MainQueue queue;
  async::MainActor main{queue};
  platform::ManualClock clock;
  MemoryCastPlayer player;
  std::shared_ptr<Session> session = Session::make(player, main, clock, 20s);
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(SessionTest, PreparesMutedThenReportsReadyWithTheRequestedMuteAndLogsEachStep) {
  player.script.statusReadsUntilReady = 2;
  player.script.displayReadsUntilReady = 1;
  player.script.legible = std::vector<CastRendition>{{"English", "en"}};
  EXPECT_TRUE(player.externalPlaybackAllowed);
  auto task = start({.url = "HTTPS://server/master.m3u8", .at = 12.5, .volume = 0.5f, .muted = false});
  EXPECT_EQ(session->state(), Session::State::preparing);
  EXPECT_TRUE(player.isMuted());
  EXPECT_TRUE(session->hasPreparationLayer());
  poll(3);
  ASSERT_TRUE(task.isFinished());
  EXPECT_TRUE(task.wait().has_value());
  EXPECT_EQ(session->state(), Session::State::ready);
  EXPECT_FALSE(player.isMuted());
  EXPECT_EQ(player.volume(), 0.5f);
  EXPECT_EQ(session->duration(), 3600);
  EXPECT_EQ(player.seeks, std::vector<double>{12.5});
  EXPECT_EQ(player.selection, std::optional<std::optional<std::size_t>>(std::in_place, std::nullopt));  // legible cleared
  EXPECT_TRUE(session->hasPreparationLayer());
  EXPECT_FALSE(session->isPreparing());
  EXPECT_EQ(steps(), (std::vector<std::string>{
                         "ENGINE AIRPLAY native begin generated=false", "ENGINE AIRPLAY native playable",
                         "ENGINE AIRPLAY native item_ready", "ENGINE AIRPLAY native legible disabled",
                         "ENGINE AIRPLAY native seek begin", "ENGINE AIRPLAY native seek ready",
                         "ENGINE AIRPLAY native ready generated=false", "ENGINE AIRPLAY native end"}));
  // Two polls of 20 ms before the item was ready, on the test's clock.
  EXPECT_EQ(logged()[2], "ENGINE AIRPLAY native item_ready elapsed=0.04 seconds");
}

TEST_F(SessionTest, EachFailureLeavesTheSessionFailedWithoutItemOrLayer) {
  struct Case {
    const char* what;
    std::string url;
    bool generated;
    void (*script)(MemoryCastPlayer::Script&);
    SessionFailure reason;
  };
  const std::vector<Case> cases = {
      {"ftp", "ftp://server/movie", false, [](auto&) {}, SessionFailure::unsupportedSource},
      {"no scheme", "server/movie.m3u8", false, [](auto&) {}, SessionFailure::unsupportedSource},
      {"not playable", "http://s/m", false, [](auto& s) { s.playable = false; }, SessionFailure::notPlayableVideo},
      {"audio only", "http://s/m", false,
       [](auto& s) {
         s.videoTracks = 0;
         s.presentationSize = {};
       },
       SessionFailure::notPlayableVideo},
      {"item failed", "http://s/m", false, [](auto& s) { s.settledStatus = CastItemStatus::failed; },
       SessionFailure::preparationFailed},
      {"load error", "file:///movie.mp4", false, [](auto& s) { s.loadError = platform::cast::CastError{"x"}; },
       SessionFailure::preparationFailed},
      {"seek unfinished", "http://s/m", false, [](auto& s) { s.seekFinishes = false; }, SessionFailure::seekFailed},
      {"no group", "http://s/m", true, [](auto&) {}, SessionFailure::captionsUnavailable},
      {"two candidates", "http://s/m", true,
       [](auto& s) {
         s.legible = std::vector<CastRendition>{{"Tamsel Captions", "en"}, {"Tamsel Captions", "fr"}};
       },
       SessionFailure::captionsUnavailable},
      {"none named", "http://s/m", true,
       [](auto& s) { s.legible = std::vector<CastRendition>{{std::nullopt, "en"}, {"English", "en"}}; },
       SessionFailure::captionsUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    player.script = {};
    c.script(player.script);
    {
      std::lock_guard lock(mutex);
      lines.clear();
    }
    auto task = start({.url = c.url, .generatedCaptions = c.generated});
    ASSERT_TRUE(task.isFinished());
    const Outcome outcome = task.wait();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(std::get<SessionFailure>(outcome.error()), c.reason);
    expectFailedCleanly(c.reason);
    const auto shape = steps();
    ASSERT_GE(shape.size(), 3u);
    EXPECT_EQ(shape.front(), std::string("ENGINE AIRPLAY native begin generated=") + (c.generated ? "true" : "false"));
    EXPECT_EQ(shape[shape.size() - 2], "ENGINE AIRPLAY native failed reason=" + std::string(Session::caseName(c.reason)));
    EXPECT_EQ(shape.back(), "ENGINE AIRPLAY native end");
  }
  EXPECT_EQ(Session::description(SessionFailure::captionsUnavailable), "Generated captions could not be selected for casting.");
}

TEST_F(SessionTest, SelectsTheOneGeneratedRenditionByName) {
  player.script.legible = std::vector<CastRendition>{{"English", "en"}, {"Tamsel Captions", "en"}};
  auto task = start({.url = "http://s/m", .generatedCaptions = true});
  ASSERT_TRUE(task.isFinished());
  EXPECT_TRUE(task.wait().has_value());
  EXPECT_EQ(player.selection, std::optional<std::optional<std::size_t>>(1));
  EXPECT_EQ(session->generatedCaptionGroup(), player.script.legible);
  const auto all = logged();
  EXPECT_NE(std::find(all.begin(), all.end(), "ENGINE AIRPLAY native generated_rendition selected candidates=1"),
            all.end());
  session->stop();
  EXPECT_FALSE(session->generatedCaptionGroup());
}

TEST_F(SessionTest, ClampsTheSeekTargetTheRateAndTheVolume) {
  struct Case {
    double at, duration;
    float rate, volume;
    double seek;
    float requestedRate, playerVolume;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  // Past the end or in its last three seconds (a tenth of a short title): from the start, where the receiver has a title to play.
  for (const Case& c : std::vector<Case>{{5000, 3600, 0, 1.5f, 0, 1, 1},
                                         {3599.9, 3600, 1, 1, 0, 1, 1},
                                         {3597.5, 3600, 1, 1, 0, 1, 1},
                                         {3596.5, 3600, 1, 1, 3596.5, 1, 1},
                                         {9.5, 10, 1, 1, 0, 1, 1},
                                         {8.5, 10, 1, 1, 8.5, 1, 1},
                                         {-4, 3600, -1, -0.2f, 0, 1, 0},
                                         {nan, 3600, inf, fnan, 0, 1, 1},
                                         {5000, nan, fnan, 0.3f, 5000, 1, 0.3f},
                                         {7, 0, 1.5f, 1, 7, 1.5f, 1}}) {
    SCOPED_TRACE(c.at);
    player.script.duration = c.duration;
    player.seeks.clear();
    auto task = start({.url = "http://s/m", .at = c.at, .rate = c.rate, .volume = c.volume});
    ASSERT_TRUE(task.isFinished());
    EXPECT_TRUE(task.wait().has_value());
    EXPECT_EQ(player.seeks, std::vector<double>{c.seek});
    EXPECT_EQ(session->requestedRate(), c.requestedRate);
    EXPECT_EQ(player.volume(), c.playerVolume);
  }
}

TEST_F(SessionTest, AnItemThatNeverBecomesReadyTimesOutAndCancelsTheLoading) {
  player.script.settledStatus = CastItemStatus::unknown;
  auto task = start({.url = "http://s/m"});
  clock.advance(19990ms);
  main.runPending();
  EXPECT_FALSE(task.isFinished());
  clock.advance(10ms);
  main.runPending();
  ASSERT_TRUE(task.isFinished());
  EXPECT_EQ(std::get<SessionFailure>(task.wait().error()), SessionFailure::readinessTimedOut);
  expectFailedCleanly(SessionFailure::readinessTimedOut);
  EXPECT_EQ(player.loadingCancels, 1u);
}

TEST_F(SessionTest, AHeldLoadIsCancelledByTheDeadline) {
  player.hold = MemoryCastPlayer::Hold::playable;
  auto task = start({.url = "http://s/m"});
  ASSERT_TRUE(player.holding());
  clock.advance(20s);
  main.runPending();
  ASSERT_TRUE(task.isFinished());
  EXPECT_EQ(std::get<SessionFailure>(task.wait().error()), SessionFailure::readinessTimedOut);
  EXPECT_FALSE(player.holding());  // cancelLoading ended the load
}

TEST_F(SessionTest, StopDuringEachWaitCancelsAndLeavesTheSessionIdle) {
  struct Case {
    const char* what;
    MemoryCastPlayer::Hold hold;
    void (*script)(MemoryCastPlayer::Script&);
  };
  for (const Case& c : std::vector<Case>{
           {"playable load", MemoryCastPlayer::Hold::playable, [](auto&) {}},
           {"item readiness", MemoryCastPlayer::Hold::none, [](auto& s) { s.statusReadsUntilReady = 100; }},
           {"seek", MemoryCastPlayer::Hold::seek, [](auto&) {}},
           {"display", MemoryCastPlayer::Hold::none, [](auto& s) { s.displayReadsUntilReady = 100; }},
       }) {
    SCOPED_TRACE(c.what);
    player.script = {};
    c.script(player.script);
    player.hold = c.hold;
    auto task = start({.url = "http://s/m"});
    poll(2);
    ASSERT_FALSE(task.isFinished());
    const auto generation = session->generation();
    session->stop();
    main.runPending();
    ASSERT_TRUE(task.isFinished());
    EXPECT_TRUE(cancelled(task.wait()));
    EXPECT_EQ(session->state(), Session::State::idle);
    EXPECT_FALSE(session->failure());
    EXPECT_EQ(session->generation(), generation + 1);
    EXPECT_FALSE(player.holding());
    EXPECT_FALSE(player.hasItem());
    EXPECT_FALSE(player.layerAttached);
    const auto shape = steps();
    EXPECT_EQ(shape.back(), "ENGINE AIRPLAY native end");
    EXPECT_EQ(std::count_if(shape.begin(), shape.end(), [](auto& l) { return l.find("failed") != l.npos; }), 0);
  }
}

TEST_F(SessionTest, CancellingTheCallingTaskStopsTheSession) {
  player.hold = MemoryCastPlayer::Hold::seek;
  auto task = start({.url = "http://s/m"});
  ASSERT_TRUE(player.holding());
  task.cancel();
  main.runPending();
  ASSERT_TRUE(task.isFinished());
  EXPECT_TRUE(cancelled(task.wait()));
  EXPECT_EQ(session->state(), Session::State::idle);
  EXPECT_FALSE(player.holding());
}

TEST_F(SessionTest, ASupersededPreparationNeverChangesTheSessionAgain) {
  player.hold = MemoryCastPlayer::Hold::playable;
  auto first = start({.url = "http://s/first", .playing = true, .rate = 2});
  ASSERT_TRUE(player.holding());
  player.script.statusReadsUntilReady = 3;
  auto second = start({.url = "http://s/second", .playing = false, .rate = 1.5f});
  ASSERT_TRUE(first.isFinished());
  EXPECT_TRUE(cancelled(first.wait()));
  EXPECT_FALSE(second.isFinished());
  EXPECT_EQ(session->state(), Session::State::preparing);
  EXPECT_FALSE(session->requestedPlaying());
  EXPECT_EQ(session->requestedRate(), 1.5f);
  poll(4);
  ASSERT_TRUE(second.isFinished());
  EXPECT_TRUE(second.wait().has_value());
  EXPECT_EQ(session->state(), Session::State::ready);
  EXPECT_EQ(player.assets, (std::vector<std::string>{"http://s/first", "http://s/second"}));
}

TEST_F(SessionTest, ActivatesOnlyAReadySessionOnce) {
  session->activate();
  EXPECT_FALSE(session->activated());
  auto task = start({.url = "http://s/m", .playing = true, .rate = 1.25f});
  ASSERT_TRUE(task.wait().has_value());
  EXPECT_TRUE(session->playingIntent());
  session->activate();
  session->activate(3);
  EXPECT_TRUE(session->activated());
  EXPECT_EQ(player.plays, std::vector<float>{1.25f});
  EXPECT_TRUE(session->playingIntent());

  ASSERT_TRUE(start({.url = "http://s/m", .playing = true}).wait().has_value());
  session->activate(2);
  EXPECT_EQ(player.plays.back(), 2);

  ASSERT_TRUE(start({.url = "http://s/m", .playing = false}).wait().has_value());
  session->activate();
  EXPECT_TRUE(session->activated());
  EXPECT_EQ(player.plays.size(), 2u);
  EXPECT_FALSE(session->playingIntent());
}

TEST_F(SessionTest, TheRendererHandOffDropsTheLayerOnlyForTheCurrentReadyGeneration) {
  player.script.statusReadsUntilReady = 5;
  auto task = start({.url = "http://s/m"});
  session->nativeRendererDidAttach(session->handoffToken());  // still preparing
  EXPECT_TRUE(session->hasPreparationLayer());
  poll(6);
  ASSERT_TRUE(task.wait().has_value());
  session->nativeRendererDidAttach({session->generation() - 1});
  EXPECT_TRUE(session->hasPreparationLayer());
  session->nativeRendererDidAttach(session->handoffToken());
  EXPECT_FALSE(session->hasPreparationLayer());
  EXPECT_FALSE(player.layerAttached);
}

TEST_F(SessionTest, ObserversHearOnlyChangedValues) {
  int changes = 0;
  session->setObserver([&] { ++changes; });
  session->stop();  // only the generation changes
  EXPECT_EQ(changes, 1);
  changes = 0;
  session->stop();
  EXPECT_EQ(changes, 1);
  session->setObserver(nullptr);
}

// The end-of-item registrations of the scripted player: every live one is told, one may drop
// itself while it runs, and a token may outlive its player.
TEST(CastPlayerEnd, TellsEveryLiveRegistrationAndToleratesSelfRemoval) {
  auto twin = std::make_unique<MemoryCastPlayer>();
  int first = 0, second = 0;
  platform::cast::CastPlayer::EndToken self;
  self = twin->observeItemEnd([&] {
    ++first;
    self.reset();  // a handler that ends its own registration
  });
  auto other = twin->observeItemEnd([&] { ++second; });
  twin->playImmediately(1);
  EXPECT_EQ(twin->timeControlStatus(), platform::cast::CastTimeControl::playing);
  twin->waiting = true;
  EXPECT_EQ(twin->timeControlStatus(), platform::cast::CastTimeControl::waitingToPlay);
  twin->playToEnd();
  EXPECT_TRUE(twin->isPaused());
  twin->playToEnd();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  twin.reset();
  other.reset();  // after the player went
}

}  // namespace
}  // namespace tamsel::player
