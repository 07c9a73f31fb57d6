// The video AirPlay hand-off over the scripted system player: commit, following the player every
// 0.1 s on the rig's clock, the transport's AirPlay branch, the end of the item, finish, the
// failure texts, and the races of a hand-off against finishes, second begins, new engines and
// caption changes, each checked for begin/finish symmetry (the engine resumed once, the road's
// cleanup run once, nothing left running).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/cast/cast_player_memory.h"
#include "platform/cast/simulated_receiver.h"
#include "player/model/tests/cast_rig.h"

namespace tamsel::player {
namespace {

using platform::async::Async;
using platform::cast::MemoryCastPlayer;
using testing::CastRig;
using testing::ModelRig;
using testing::roadURL;
using testing::RoundTripRig;
using Kind = PlaybackEngineState::Kind;
using namespace std::chrono_literals;

TEST(PlayerCast, CommitsFollowsThePlayerAndResumesLocallyWhereItStood) {
  CastRig rig;
  rig.engine().now = 3.25;
  auto task = rig.begin();
  ASSERT_TRUE(task.isFinished());
  PlayerModel& model = *rig.model;
  ASSERT_TRUE(model.videoAirPlaySession());
  EXPECT_EQ(model.videoAirPlayDelivery(), VideoAirPlayInput::Delivery::serverStreaming);
  EXPECT_FALSE(model.videoAirPlayPreparing());
  EXPECT_EQ(rig.road.audioAsked, std::vector<std::optional<int>>{rig.engine().audioStream()});
  EXPECT_EQ(rig.player.assets, std::vector<std::string>{roadURL});
  EXPECT_EQ(rig.player.seeks.front(), 3.25);
  EXPECT_EQ(rig.player.plays, std::vector<float>{1.0F});  // it was playing: the receiver plays at the speed
  EXPECT_TRUE(rig.engine().suspended);
  EXPECT_EQ(rig.engine().suspensions, 1);
  EXPECT_TRUE(model.wantsPlaying());
  const auto lines = rig.eventLines();
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines.front(), "ENGINE AIRPLAY handoff begin compatibility=false captions=false");
  EXPECT_NE(std::ranges::find(lines, "ENGINE AIRPLAY provider begin"), lines.end());
  EXPECT_TRUE(lines.back().starts_with("ENGINE AIRPLAY handoff end elapsed="));

  // The model follows the player, not the suspended engine.
  rig.player.mediaTime = 7.5;
  rig.tickClock();
  EXPECT_EQ(model.time(), 7.5);
  EXPECT_EQ(model.state().kind, Kind::playing);
  rig.engine().report(PlaybackEngineState{Kind::failed, "ignored while AirPlay drives"});
  rig.engine().reportTime(1);
  rig.queue.runPending();
  EXPECT_EQ(model.state().kind, Kind::playing);
  EXPECT_EQ(model.time(), 7.5);
  rig.player.waiting = true;
  rig.tickClock();
  EXPECT_EQ(model.state().kind, Kind::buffering);
  rig.player.waiting = false;

  // The transport drives the player.
  model.togglePlay();
  EXPECT_TRUE(rig.player.isPaused());
  EXPECT_FALSE(model.wantsPlaying());
  model.setVolume(0.5F);
  EXPECT_EQ(rig.player.volume(), 0.5F);
  model.seek(-2, true);
  rig.queue.runPending();
  EXPECT_EQ(rig.player.seeks.back(), 0);
  EXPECT_EQ(rig.player.plays.back(), 1.0F);
  model.setSpeed(1.5F);
  EXPECT_EQ(rig.player.plays.back(), 1.5F);
  model.step(2);  // pauses, then two frames of 0.04 s on from the player's time
  rig.queue.runPending();
  EXPECT_TRUE(rig.player.isPaused());
  EXPECT_NEAR(rig.player.seeks.back(), 0.08, 1.0 / 600);
  rig.player.mediaTime = 9.75;
  rig.player.setMuted(true);  // changed on the receiver's side: kept on return

  // The item's end: ended, and the hand-off stays.
  rig.player.playToEnd();
  rig.queue.runPending();
  rig.tickClock();
  EXPECT_TRUE(model.reachedEnd());
  EXPECT_EQ(model.state().kind, Kind::ended);
  EXPECT_TRUE(model.videoAirPlaySession());

  // A renderer may report its position reset once stopped: the engine resumes at the title's end.
  rig.player.mediaTime = 0;
  model.finishVideoAirPlay(true, std::nullopt);
  EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{10, false}));
  EXPECT_EQ(model.time(), 10);
  EXPECT_EQ(model.state().kind, Kind::buffering);
  EXPECT_TRUE(model.isMuted());
  EXPECT_TRUE(rig.engine().isMuted());
  EXPECT_EQ(rig.engine().volume(), 0.5F);
  rig.expectReleased();
  EXPECT_FALSE(model.videoAirPlayError());

  // A finish with nothing to end changes nothing; the clock and the end observer are gone.
  const int resumptions = rig.engine().resumptions;
  model.finishVideoAirPlay(true, std::nullopt);
  rig.player.playToEnd();
  rig.tickClock();
  EXPECT_EQ(rig.engine().resumptions, resumptions);
  EXPECT_EQ(model.time(), 10);
}

// Played to its end on the receiver, "Play again here" ends the cast and plays the title in the
// player from its start; the receiver plays nothing more.
TEST(PlayerCast, PlayAgainHereEndsTheCastAndPlaysHereFromTheStart) {
  CastRig rig;
  rig.engine().now = 4;
  ASSERT_TRUE(rig.begin().isFinished());
  PlayerModel& model = *rig.model;
  rig.player.mediaTime = 9.9;
  rig.player.playToEnd();
  rig.queue.runPending();
  rig.tickClock();
  ASSERT_EQ(model.state().kind, Kind::ended);
  const std::size_t receiverPlays = rig.player.plays.size();
  model.playAgainHere();
  EXPECT_FALSE(model.videoAirPlaySession());
  EXPECT_FALSE(rig.engine().suspended);
  EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{0, true}));
  EXPECT_EQ(model.time(), 0);
  EXPECT_EQ(rig.player.plays.size(), receiverPlays);
  rig.expectReleased();
}

// What begins nothing: no engine, no system player, picture in picture, a hand-off already on.
TEST(PlayerCast, RefusalsChangeNothingButThePictureInPictureNote) {
  CastRig rig;
  rig.road.hold = true;
  auto first = rig.begin();
  ASSERT_EQ(rig.road.held.size(), 1U);
  auto second = rig.begin();
  EXPECT_TRUE(second.isFinished());
  EXPECT_EQ(rig.road.audioAsked.size(), 1U);
  EXPECT_EQ(rig.engine().suspensions, 1);
  rig.road.answer();
  EXPECT_TRUE(rig.until([&] { return first.isFinished(); }));
  EXPECT_TRUE(rig.model->videoAirPlaySession());
  auto third = rig.begin();
  EXPECT_TRUE(third.isFinished());
  EXPECT_EQ(rig.player.assets.size(), 1U);
  rig.model->finishVideoAirPlay(true, std::nullopt);
  rig.expectReleased();

  // Picture in picture open: only the note.
  struct Controller final : PictureInPictureController {
    explicit Controller(std::shared_ptr<PlaybackShim> shim) : shim(std::move(shim)) {}
    bool isPossible() const override { return true; }
    bool isActive() const override { return active; }
    void start() override {
      active = true;
      shim->didStart();
    }
    void stop() override { active = false; }
    std::shared_ptr<PlaybackShim> shim;
    bool active = false;
  };
  CastRig pipRig;
  pipRig.pictureInPicture = [](const std::shared_ptr<PlayerEngine>&, std::shared_ptr<PlaybackShim> shim) {
    return std::make_unique<Controller>(std::move(shim));
  };
  pipRig.makeModel();
  pipRig.open(testing::fixtureSource("two-tracks.mp4"), 0, true);
  pipRig.model->setPrepareVideoAirPlaySource([&](std::optional<int> audio) { return pipRig.road.prepare(audio); });
  pipRig.model->pip()->toggle();
  ASSERT_TRUE(pipRig.until([&] { return pipRig.model->pip()->active(); }));
  auto refused = pipRig.begin();
  EXPECT_TRUE(refused.isFinished());
  EXPECT_EQ(pipRig.model->videoAirPlayError(), "Close Picture in Picture before casting video.");
  EXPECT_EQ(pipRig.engine().suspensions, 0);
  EXPECT_TRUE(pipRig.engine().wantsPlaying());
  EXPECT_TRUE(pipRig.road.audioAsked.empty());
}

// Each error that ends a preparation shows its text, and the engine goes on where it stood.
TEST(PlayerCast, EachFailureShowsItsTextAndResumesTheEngine) {
  using SessionFailure = VideoAirPlaySession::Failure;
  using ServerError = JellyfinVideoAirPlayError;
  const std::vector<std::pair<VideoCastFailure, std::string>> cases{
      {SessionFailure::unsupportedSource, "This source cannot be opened by the native video player."},
      {SessionFailure::notPlayableVideo, "This video is not supported by the native video player."},
      {SessionFailure::preparationFailed, "The native video player could not open this video."},
      {SessionFailure::readinessTimedOut, "The native video player did not become ready."},
      {SessionFailure::seekFailed, "The native video player could not restore the playback position."},
      {SessionFailure::captionsUnavailable, "Generated captions could not be selected for casting."},
      {LocalAirPlayRepackagerFailure::of(LocalAirPlayRepackagerFailure::Kind::failed),
       "The device could not prepare this video for casting."},
      {LocalVideoAirPlay::Failure::unavailable, "Could not prepare the local video for casting."},
      {ServerError::requestFailed, "Could not prepare server video playback."},
      {ServerError::invalidResponse, "The server did not return a compatible HLS source."},
      {ServerError::invalidURL, "The server returned an unsupported video playback URL."},
      {ServerError::missingURLAuthorization, "The server did not authorize its video playback URL."},
      {ServerError::missingPlaySession, "The server did not identify the video playback session."},
      {ServerError::cleanupFailed, "Could not stop server video playback."},
      {OtherVideoCastFailure{"socket closed"}, "Could not prepare native video playback."},
  };
  for (const auto& [failure, text] : cases) {
    SCOPED_TRACE(text);
    CastRig rig;
    rig.road.failure = failure;
    ASSERT_TRUE(rig.begin().isFinished());
    EXPECT_EQ(rig.model->videoAirPlayError(), text);
    EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{3, true}));
    EXPECT_TRUE(rig.engine().wantsPlaying());
    rig.expectReleased(0);  // the road gave nothing to release
  }

  // The system player's own refusal, after the road gave its stream: released too.
  CastRig rig;
  rig.player.script.playable = false;
  ASSERT_TRUE(rig.begin().isFinished());
  EXPECT_EQ(rig.model->videoAirPlayError(), "This video is not supported by the native video player.");
  rig.expectReleased();

  // Compatibility without its road; a cancellation shows nothing.
  CastRig compatibility;
  ASSERT_TRUE(compatibility.begin(true).isFinished());
  EXPECT_EQ(compatibility.model->videoAirPlayError(), "This source cannot be opened by the native video player.");
  compatibility.expectReleased(0);
  CastRig cancelled;
  cancelled.road.failure = platform::async::CancellationError{};
  ASSERT_TRUE(cancelled.begin().isFinished());
  EXPECT_FALSE(cancelled.model->videoAirPlayError());
  cancelled.expectReleased(0);
}

// A committed item that fails hands back at the player's position with the note.
TEST(PlayerCast, AFailedNativeItemReturnsToTheLocalPlayer) {
  CastRig rig;
  ASSERT_TRUE(rig.begin().isFinished());
  rig.player.mediaTime = 5;
  rig.player.script.settledStatus = platform::cast::CastItemStatus::failed;
  rig.tickClock();
  EXPECT_EQ(rig.model->videoAirPlayError(), "Native video playback failed. Returned to the local player.");
  EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{5, true}));
  rig.expectReleased();
}

// The races: whatever ends or overtakes a preparation, the hand-off's end is symmetric.
TEST(PlayerCast, RacesAgainstAPreparationLeaveNothingRunning) {
  {
    SCOPED_TRACE("finish while the road prepares");
    CastRig rig;
    rig.road.hold = true;
    auto task = rig.begin();
    rig.model->finishVideoAirPlay(true, std::nullopt);
    EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{3, true}));
    EXPECT_FALSE(task.isFinished());  // begin returns when its road has answered
    rig.road.answer();  // the late stream is released, nothing committed
    EXPECT_TRUE(rig.until([&] { return task.isFinished(); }));
    rig.expectReleased();
    EXPECT_TRUE(rig.player.assets.empty());
    EXPECT_FALSE(rig.model->videoAirPlayError());
  }
  {
    SCOPED_TRACE("finish while the system player prepares");
    CastRig rig;
    rig.player.hold = MemoryCastPlayer::Hold::playable;
    auto task = rig.begin();
    ASSERT_TRUE(rig.player.holding());
    rig.model->finishVideoAirPlay(true, std::nullopt);
    EXPECT_TRUE(rig.until([&] { return task.isFinished(); }));
    EXPECT_FALSE(rig.player.holding());  // the session's stop cancelled its loading
    rig.expectReleased();
  }
  {
    SCOPED_TRACE("a new engine while the road prepares");
    CastRig rig;
    rig.road.hold = true;
    auto task = rig.begin();
    testing::ScriptedEngine& first = rig.engine();
    EXPECT_TRUE(first.suspended);
    rig.open(testing::fixtureSource("two-tracks.mp4"), 1, true);
    EXPECT_TRUE(first.stopped);
    EXPECT_EQ(first.resumptions, 1);  // not resumed to play: the open replaced it
    EXPECT_EQ(first.seeks.size(), 0U);
    rig.road.answer();
    EXPECT_TRUE(rig.until([&] { return task.isFinished() && rig.road.cleanups() == 1 && rig.model->pendingWork() == 0; }));
    EXPECT_FALSE(rig.model->videoAirPlaySession());
    EXPECT_EQ(rig.engine().suspensions, 0);
  }
  {
    SCOPED_TRACE("toggle while preparing: local, in the toggled state");
    CastRig rig;
    rig.road.hold = true;
    auto task = rig.begin();
    EXPECT_TRUE(rig.model->wantsPlaying());  // the state it began in
    rig.model->togglePlay();
    EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{3, false}));
    EXPECT_EQ(rig.model->toggles().count, 1);
    rig.road.answer();
    EXPECT_TRUE(rig.until([&] { return task.isFinished(); }));
    rig.expectReleased();
  }
  {
    SCOPED_TRACE("seek while preparing: ended, then the engine seeks");
    CastRig rig;
    rig.road.hold = true;
    auto task = rig.begin();
    rig.model->seek(6, std::nullopt);
    EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{6, std::nullopt}));
    EXPECT_EQ(rig.model->time(), 6);
    rig.road.answer();
    EXPECT_TRUE(rig.until([&] { return task.isFinished(); }));
    rig.expectReleased();
  }
  {
    SCOPED_TRACE("the caller cancelled: local again, no note");
    CastRig rig;
    rig.road.hold = true;
    auto task = rig.begin();
    task.cancel();
    rig.queue.runPending();
    rig.road.answer();
    EXPECT_TRUE(rig.until([&] { return task.isFinished(); }));
    EXPECT_FALSE(rig.model->videoAirPlayError());
    EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{3, true}));
    rig.expectReleased();
  }
  {
    SCOPED_TRACE("close while committed");
    CastRig rig;
    ASSERT_TRUE(rig.begin().isFinished());
    rig.model->close();
    EXPECT_TRUE(rig.until([&] { return rig.road.cleanups() == 1 && rig.model->pendingWork() == 0; }));
    EXPECT_TRUE(rig.player.isPaused());
    EXPECT_FALSE(rig.player.hasItem());
  }
}

// A caption change while the system player prepares: the captions and the player are prepared
// again for the new presentation; on the server's road without a rendition, AirPlay goes on
// without captions and says so, and the choice comes back locally.
TEST(PlayerCast, ACaptionChangeWhilePreparingPreparesAgainAndTheChoiceIsKept) {
  CastRig rig;
  rig.player.hold = MemoryCastPlayer::Hold::playable;
  auto task = rig.begin();
  ASSERT_TRUE(rig.player.holding());
  const auto revision = rig.model->airPlayCaptionRevision();
  rig.model->chooseCaptions(CaptionChoice{CaptionChoice::Source{}});
  EXPECT_EQ(rig.model->airPlayCaptionRevision(), revision + 1);
  EXPECT_FALSE(rig.model->session());  // no local captions while AirPlay prepares
  rig.player.release();
  EXPECT_TRUE(rig.until([&] { return task.isFinished(); }));
  EXPECT_EQ(rig.player.assets, (std::vector<std::string>{roadURL, roadURL}));
  ASSERT_TRUE(rig.model->videoAirPlaySession());
  EXPECT_EQ(rig.model->captionNote(),
            "Captions are unavailable for this source while casting. Video will continue without them.");
  rig.model->finishVideoAirPlay(true, std::nullopt);
  EXPECT_EQ(rig.model->captions(), CaptionChoice{CaptionChoice::Source{}});
  EXPECT_TRUE(rig.until([&] { return !rig.provider->requests.empty(); }));  // local captions start again
  rig.expectReleased();
}

// The real pieces: the local file repackaged and served on loopback, fetched and played by the
// simulated receiver on the rig's clock; the model follows the receiver, and the engine takes over
// at the receiver's position. Captions go without a rendition on this road and come back locally.
TEST(PlayerCast, ALocalTitleGoesToTheSimulatedReceiverAndComesBackWhereItGot) {
  RoundTripRig rig;
  rig.open(testing::fixtureSource("two-tracks.mp4"), 2, true);
  rig.model->chooseCaptions(CaptionChoice{CaptionChoice::Source{}});
  ASSERT_TRUE(rig.until([&] { return rig.model->session() != nullptr; }));
  const std::size_t captionRequests = rig.provider->requests.size();

  auto task = platform::async::spawn(rig.actor.executor(),
                                     [&]() -> Async<void> { co_await rig.model->beginVideoAirPlay(false); });
  // The repackaging runs on the pool in real time; the receiver's preparation then on the clock.
  ASSERT_TRUE(rig.until([&] { return !rig.receiver.fetched().empty() || task.isFinished(); }));
  ASSERT_TRUE(rig.steps([&] { return task.isFinished(); }, 20ms));
  PlayerModel& model = *rig.model;
  ASSERT_TRUE(model.videoAirPlaySession()) << model.videoAirPlayError().value_or("") << " "
                                           << rig.receiver.failure().value_or("");
  EXPECT_EQ(model.videoAirPlayDelivery(), VideoAirPlayInput::Delivery::localRepackage);
  EXPECT_EQ(model.captionNote(), "Captions are unavailable for this source while casting. Video will continue without them.");
  EXPECT_FALSE(model.session());
  ASSERT_TRUE(rig.receiver.firstFrameTime());
  EXPECT_NEAR(*rig.receiver.firstFrameTime(), 2, 0.05);
  EXPECT_TRUE(rig.receiver.fetched().front().starts_with("http://127.0.0.1:"));

  // The model's time is the receiver's, pass after pass of its 0.1 s clock.
  ASSERT_TRUE(rig.steps([&] { return rig.receiver.position() >= 5 || rig.receiver.failure(); }, 100ms));
  EXPECT_FALSE(rig.receiver.failure()) << *rig.receiver.failure();
  rig.clock.advance(100ms);
  rig.receiver.settle();
  rig.queue.runPending();
  EXPECT_NEAR(model.time(), rig.receiver.position(), 0.15);
  EXPECT_EQ(model.state().kind, Kind::playing);
  EXPECT_GT(model.watchedSeconds(), 2);

  model.togglePlay();
  rig.receiver.settle();
  const double reached = rig.receiver.position();
  model.finishVideoAirPlay(true, std::nullopt);
  ASSERT_FALSE(rig.engine().seeks.empty());
  EXPECT_NEAR(rig.engine().seeks.back().first, reached, 1e-9);
  EXPECT_EQ(rig.engine().seeks.back().second, false);
  EXPECT_NEAR(model.time(), reached, 1e-9);
  EXPECT_FALSE(rig.engine().suspended);
  EXPECT_EQ(model.captions(), CaptionChoice{CaptionChoice::Source{}});
  EXPECT_TRUE(rig.until([&] { return rig.provider->requests.size() > captionRequests; }));
  rig.settle();  // the repackager and its server are stopped
  EXPECT_FALSE(rig.receiver.hasItem());
}

}  // namespace
}  // namespace tamsel::player
