// Generated captions during a video AirPlay hand-off, over the scripted system player: the
// rendition a server stream gets (built by the real preparation against a scripted origin and
// transport, fed by the real lanes over the fixture's audio), its refresh and reload while a
// session is active, the fallbacks and their notes, the 120 s budget, and the lane sets each
// caption choice makes. Every case ends with the hand-off released and every rendition stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/testing/temp_folder.h"
#include "player/model/tests/cast_rig.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player {
namespace {

using platform::async::Async;
using testing::CastRig;
using testing::roadURL;
using testing::RoundTripRig;
using Built = std::expected<std::shared_ptr<AirPlayGeneratedCaptions>, AirPlayGeneratedCaptions::Error>;
using Delivery = VideoAirPlayInput::Delivery;
using engine::CaptionLanguage;
using namespace std::chrono_literals;

constexpr const char* unavailableNote =
    "Captions are unavailable for this source while casting. Video will continue without them.";

// The test's rendition builder: the real preparation over the lanes the model made, with a scripted
// origin and a transport that counts its stops (a rendition stops its transport exactly once).
struct Renditions {
  PlayerModel::CastCaptionBuilder builder(platform::Clock& clock) {
    return [this, &clock](VideoAirPlayInput input, std::vector<std::shared_ptr<AirPlayCaptionEngine>> lanes, double at) {
      return build(this, clock, std::move(input), std::move(lanes), at);
    };
  }
  static Async<Built> build(Renditions* self, platform::Clock& clock, VideoAirPlayInput input,
                            std::vector<std::shared_ptr<AirPlayCaptionEngine>> lanes, double at) {
    std::vector<CaptionChoice> shown;
    for (const auto& lane : lanes) shown.push_back(lane->choice());
    self->laneChoices.push_back(shown);
    self->starts.push_back(at);
    if (self->fail) {
      for (const auto& lane : lanes) co_await lane->stop();
      co_return std::unexpected(AirPlayGeneratedCaptions::Failure::unavailable);
    }
    const std::string url = "http://127.0.0.1:9/captions/" + std::to_string(++self->made) + "/index.m3u8";
    AirPlayGeneratedCaptions::Request request{.delivery = input.delivery, .url = input.url, .at = at};
    for (const auto& lane : lanes) request.lanes.push_back(AirPlayGeneratedCaptions::lane(lane));
    AirPlayGeneratedCaptions::Dependencies dependencies{
        .loadSource = [](std::string origin) -> Async<std::expected<AirPlayGeneratedCaptions::Source, AirPlayCaptionManifest::Error>> {
          co_return AirPlayGeneratedCaptions::Source{"#EXTM3U", origin, {}, {}, 10};
        },
        .validateAnchor = [](std::span<const std::uint8_t>, std::span<const std::uint8_t>)
            -> std::expected<void, AirPlayCaptionZeroAnchor::Failure> { return {}; },
        .startTransport = [stopped = self->stopped, url](const AirPlayGeneratedCaptions::Source&,
                                                         std::shared_ptr<AirPlayCaptionDemand>)
            -> std::expected<AirPlayGeneratedCaptions::Transport, AirPlayCaptionHLS::StartError> {
          return AirPlayGeneratedCaptions::Transport{url, [stopped]() -> Async<void> {
                                                       ++*stopped;
                                                       co_return;
                                                     }};
        },
    };
    co_return co_await AirPlayGeneratedCaptions::prepare(std::move(request), std::move(dependencies),
                                                         std::make_shared<AirPlayCaptionDiagnostics>(clock), clock);
  }
  static std::string url(int made) { return "http://127.0.0.1:9/captions/" + std::to_string(made) + "/index.m3u8"; }

  bool fail = false;
  int made = 0;
  std::shared_ptr<std::atomic<int>> stopped = std::make_shared<std::atomic<int>>(0);
  std::vector<std::vector<CaptionChoice>> laneChoices;
  std::vector<double> starts;
};

struct CaptionsRig : CastRig {
  CaptionsRig() {
    player.script.legible = std::vector<platform::cast::CastRendition>{{"Tamsel Captions", "und"}};
    model->setPrepareAirPlayGeneratedCaptionsForTesting(renditions.builder(clock));
  }
  // Runs until the hand-off committed (or ended).
  void commit() {
    auto task = begin();
    ASSERT_TRUE(until([&] { return task.isFinished(); }));
  }
  // Starts a hand-off as a task and returns at once.
  platform::async::Task<void> start() {
    return platform::async::spawn(actor.executor(), [this]() -> Async<void> { co_await model->beginVideoAirPlay(false); });
  }
  // Lets the held caption engine requests answer, and later ones answer at once.
  void answerEngines() {
    provider->hold = false;
    while (!provider->held.empty()) provider->answer();
  }
  // Runs until a refresh has reloaded the system player.
  bool reloaded(std::size_t assets) {
    return until([&] {
      return player.assets.size() >= assets && !model->videoAirPlayPreparing() && !model->airPlayCaptionRestore();
    });
  }
  // After the finish: every rendition made is stopped, once.
  void expectAllStopped() {
    EXPECT_TRUE(until([&] { return *renditions.stopped == renditions.made && model->pendingWork() == 0; }));
    EXPECT_EQ(*renditions.stopped, renditions.made);
  }
  bool logged(std::string_view prefix) {
    const auto all = eventLines();
    return std::ranges::any_of(all, [&](const std::string& line) { return line.starts_with(prefix); });
  }
  Renditions renditions;
};

using testing::source;
using testing::translation;

TEST(PlayerCastCaptions, AServerStreamCarriesTheRenditionAndEachCaptionChangeReloadsIt) {
  CaptionsRig rig;
  rig.model->chooseCaptions(source());
  rig.engine().now = 3;
  rig.commit();
  PlayerModel& model = *rig.model;
  ASSERT_TRUE(model.videoAirPlaySession());
  EXPECT_EQ(rig.player.assets, std::vector<std::string>{Renditions::url(1)});
  EXPECT_EQ(rig.player.selection, std::optional<std::optional<std::size_t>>(std::optional<std::size_t>(0)));
  EXPECT_FALSE(model.captionNote());
  EXPECT_EQ(rig.renditions.starts, std::vector<double>{3});
  EXPECT_TRUE(rig.logged("ENGINE AIRPLAY caption_lanes ready count=1 elapsed="));
  EXPECT_TRUE(rig.logged("ENGINE AIRPLAY caption_preparation ready"));
  ASSERT_TRUE(model.airPlayCaptionOwnership());
  EXPECT_EQ(model.airPlayCaptionOwnership()->current()->url(), Renditions::url(1));

  // A new choice while AirPlay plays: a new rendition, the player reloaded on it where it stood,
  // the old one stopped.
  rig.player.mediaTime = 6.5;
  rig.model->chooseCaptions(translation("French", false));
  ASSERT_TRUE(rig.reloaded(2));
  EXPECT_EQ(rig.player.assets.back(), Renditions::url(2));
  EXPECT_EQ(rig.player.seeks.back(), 6.5);
  EXPECT_EQ(rig.renditions.starts.back(), 6.5);
  EXPECT_EQ(*rig.renditions.stopped, 1);
  EXPECT_EQ(model.airPlayCaptionOwnership()->ownedCount(), 1U);

  // Two changes at once: only the last one's rendition remains; the first build was cancelled.
  rig.model->chooseCaptions(translation("German", false));
  rig.model->chooseCaptions(translation("Spanish", true));
  ASSERT_TRUE(rig.reloaded(3));
  EXPECT_EQ(rig.player.assets.back(), Renditions::url(rig.renditions.made));
  EXPECT_EQ(model.airPlayCaptionOwnership()->ownedCount(), 1U);
  EXPECT_TRUE(rig.until([&] { return *rig.renditions.stopped == rig.renditions.made - 1; }));

  // Captions off: the rendition goes, the plain stream plays.
  rig.model->chooseCaptions(std::nullopt);
  ASSERT_TRUE(rig.until([&] { return rig.player.assets.back() == roadURL && !model.videoAirPlayPreparing(); }));
  EXPECT_TRUE(rig.until([&] { return *rig.renditions.stopped == rig.renditions.made; }));
  EXPECT_FALSE(model.airPlayCaptionOwnership()->current());
  EXPECT_TRUE(model.videoAirPlaySession());
  EXPECT_FALSE(model.videoAirPlayError());

  model.finishVideoAirPlay(true, std::nullopt);
  rig.expectAllStopped();
  rig.expectReleased();
}

TEST(PlayerCastCaptions, WithoutARenditionCastingGoesOnAndSaysWhy) {
  struct Case {
    const char* name;
    Delivery delivery;
    bool builderFails;
    int built;  // builds the road reached
  };
  for (const Case& c : {Case{"compatibility stream", Delivery::serverCompatibility, false, 0},
                        Case{"direct stream", Delivery::direct, false, 0},
                        Case{"the build fails", Delivery::serverStreaming, true, 1}}) {
    SCOPED_TRACE(c.name);
    CaptionsRig rig;
    rig.road.delivery = c.delivery;
    rig.renditions.fail = c.builderFails;
    rig.model->chooseCaptions(source());
    rig.commit();
    ASSERT_TRUE(rig.model->videoAirPlaySession());
    EXPECT_EQ(rig.player.assets, std::vector<std::string>{roadURL});
    EXPECT_EQ(rig.model->captionNote(), unavailableNote);
    EXPECT_EQ(static_cast<int>(rig.renditions.laneChoices.size()), c.built);
    EXPECT_TRUE(rig.logged("ENGINE AIRPLAY fallback reason=caption_preparation"));
    rig.model->finishVideoAirPlay(true, std::nullopt);
    rig.expectAllStopped();
    rig.expectReleased();
  }
}

TEST(PlayerCastCaptions, ARenditionTheSystemPlayerRefusesDuringARefreshGivesWayToThePlainStream) {
  CaptionsRig rig;
  rig.commit();
  ASSERT_EQ(rig.player.assets, std::vector<std::string>{roadURL});
  rig.player.script.legible.reset();  // the reloaded item has no caption rendition
  rig.player.mediaTime = 4;
  rig.model->chooseCaptions(source());
  ASSERT_TRUE(rig.reloaded(3));
  EXPECT_EQ(rig.player.assets, (std::vector<std::string>{roadURL, Renditions::url(1), roadURL}));
  EXPECT_EQ(rig.player.seeks.back(), 4);
  EXPECT_EQ(rig.model->captionNote(), "Cast captions could not be loaded. Video will continue without them.");
  EXPECT_TRUE(rig.until([&] { return *rig.renditions.stopped == 1; }));
  EXPECT_TRUE(rig.model->videoAirPlaySession());
  rig.model->finishVideoAirPlay(true, std::nullopt);
  rig.expectAllStopped();
  rig.expectReleased();
}

TEST(PlayerCastCaptions, ASystemPlayerThatCannotBeReloadedEndsTheHandOffAtTheRestorePoint) {
  CaptionsRig rig;
  rig.commit();
  rig.player.script.loadError = platform::cast::CastError{"gone"};  // every reload fails
  rig.player.mediaTime = 5;
  rig.player.pause();
  rig.model->chooseCaptions(source());
  ASSERT_TRUE(rig.until([&] { return !rig.model->videoAirPlaySession(); }));
  EXPECT_EQ(rig.model->videoAirPlayError(), "Native video playback failed. Returned to the local player.");
  EXPECT_EQ(rig.player.assets, (std::vector<std::string>{roadURL, Renditions::url(1), roadURL}));
  ASSERT_FALSE(rig.engine().seeks.empty());
  EXPECT_EQ(rig.engine().seeks.back(), (std::pair<double, std::optional<bool>>{5, false}));
  EXPECT_FALSE(rig.model->airPlayCaptionRestore());
  rig.expectAllStopped();
  rig.expectReleased();
}

TEST(PlayerCastCaptions, ASlowBuildFallsBackAfter120SecondsAndALateOneIsReleased) {
  {
    CaptionsRig rig;
    rig.model->chooseCaptions(source());
    rig.provider->hold = true;  // the lanes wait for their caption engine
    auto task = rig.start();
    ASSERT_TRUE(rig.until([&] { return !rig.provider->held.empty(); }));
    rig.clock.advance(119s);
    rig.queue.runPending();
    EXPECT_FALSE(task.isFinished());
    rig.clock.advance(1s);
    ASSERT_TRUE(rig.until([&] { return task.isFinished(); }));
    EXPECT_EQ(rig.player.assets, std::vector<std::string>{roadURL});
    EXPECT_EQ(rig.model->captionNote(), unavailableNote);
    rig.answerEngines();  // too late: no lane, no rendition
    rig.model->finishVideoAirPlay(true, std::nullopt);
    rig.expectAllStopped();
    rig.expectReleased();
    EXPECT_EQ(rig.renditions.made, 0);
  }
  {
    // Ending AirPlay while the rendition is built: nothing it makes afterwards stays.
    CaptionsRig rig;
    rig.model->chooseCaptions(source());
    rig.provider->hold = true;
    auto task = rig.start();
    ASSERT_TRUE(rig.until([&] { return !rig.provider->held.empty(); }));
    rig.model->finishVideoAirPlay(true, std::nullopt);
    rig.answerEngines();
    ASSERT_TRUE(rig.until([&] { return task.isFinished(); }));
    rig.expectAllStopped();
    rig.expectReleased();
    EXPECT_TRUE(rig.player.assets.empty());
  }
}

TEST(PlayerCastCaptions, EachChoiceMakesItsLanes) {
  const CaptionTrackRef english{1, "eng"};
  const CaptionTrackRef french{2, "fra"};
  const auto layered = [](std::optional<CaptionTrackRef> primary, CaptionSecondary secondary) {
    return CaptionChoice{CaptionChoice::Layered{primary, secondary}};
  };
  const CaptionSecondary secondFrench{CaptionSecondary::Track{french}};
  const CaptionSecondary secondGerman{CaptionSecondary::Translation{CaptionLanguage{"German"}}};
  struct Case {
    const char* name;
    CaptionChoice choice;
    bool swapped;
    bool captionInput;
    std::vector<CaptionChoice> shown;  // the lanes, in order
    std::vector<std::string> heard;  // the source language of each engine asked for
    std::vector<std::string> targets;  // the primary engine's
  };
  const std::vector<Case> cases{
      {"source", source(), false, false, {source()}, {"en"}, {}},
      {"dual translation", translation("German", true), false, false, {translation("German", true)}, {"en"}, {"de"}},
      {"dual translation swapped", translation("German", true), true, false, {layered(std::nullopt, secondGerman)},
       {"en"}, {"de"}},
      {"dub", CaptionChoice{CaptionChoice::Dub{2, "fra"}}, false, false, {CaptionChoice{CaptionChoice::Dub{2, "fra"}}},
       {"fr"}, {}},
      {"layered translated", layered(french, secondGerman), false, false, {layered(french, secondGerman)}, {"fr"}, {"de"}},
      {"layered translated swapped", layered(french, secondGerman), true, false, {translation("German", true)}, {"fr"},
       {"de"}},
      {"layered tracks", layered(english, secondFrench), false, false, {layered(english, secondFrench), source()},
       {"en", "fr"}, {}},
      {"layered tracks swapped", layered(english, secondFrench), true, false, {source(), layered(english, secondFrench)},
       {"en", "fr"}, {}},
      {"caption input", layered(english, secondFrench), false, true, {layered(english, secondFrench)}, {"fr"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptionsRig rig;
    rig.model->setCaptionsSwapped(c.swapped);
    if (c.captionInput) rig.model->setCaptionInput(CaptionInput{testing::fixtureSource("two-tracks.mp4"), 2});
    rig.model->chooseCaptions(c.choice);
    rig.settle();
    const std::size_t asked = rig.provider->requests.size();  // the local sessions'
    rig.commit();
    ASSERT_EQ(rig.renditions.laneChoices.size(), 1U) << rig.model->captionNote().value_or("");
    EXPECT_EQ(rig.renditions.laneChoices.front(), c.shown);
    ASSERT_EQ(rig.provider->requests.size() - asked, c.heard.size());
    for (std::size_t i = 0; i < c.heard.size(); ++i) {
      const auto& request = rig.provider->requests[asked + i];
      ASSERT_TRUE(request.sourceLanguage);
      EXPECT_EQ(request.sourceLanguage->code(), c.heard[i]);
      EXPECT_EQ(request.kind, rig.model->captionEngine());
    }
    std::vector<std::string> targets;
    for (const auto& target : rig.provider->requests[asked].targets) targets.push_back(target.code());
    EXPECT_EQ(targets, c.targets);
    EXPECT_TRUE(rig.logged("ENGINE AIRPLAY caption_audio ready lane=primary elapsed="));
    EXPECT_EQ(rig.player.assets, std::vector<std::string>{Renditions::url(1)});
    rig.model->finishVideoAirPlay(true, std::nullopt);
    rig.expectAllStopped();
    rig.expectReleased();
  }
}

TEST(PlayerCastCaptions, AMissingSecondTrackLeavesNoLaneAndPlaysWithoutCaptions) {
  CaptionsRig rig;
  rig.model->chooseCaptions(
      CaptionChoice{CaptionChoice::Layered{std::nullopt, CaptionSecondary{CaptionSecondary::Track{{7, "deu"}}}}});
  rig.settle();
  rig.commit();
  EXPECT_TRUE(rig.renditions.laneChoices.empty());
  EXPECT_TRUE(rig.logged("ENGINE AIRPLAY caption_model ready lane=primary"));
  EXPECT_FALSE(rig.logged("ENGINE AIRPLAY caption_model begin lane=secondary"));
  EXPECT_EQ(rig.player.assets, std::vector<std::string>{roadURL});
  EXPECT_EQ(rig.model->captionNote(), unavailableNote);
  rig.model->finishVideoAirPlay(true, std::nullopt);
  rig.expectReleased();
}

// The real pieces: the stand-in's fMP4 HLS through the server road, the rendition built over it
// by the model's own preparation (real lanes over the same title's audio, served on loopback), and
// the simulated receiver, which finds the generated rendition in the master it fetches.
TEST(PlayerCastCaptions, AStandInTitleReachesTheReceiverWithTheGeneratedRendition) {
  platform::testing::TempFolder folder{"airplay-stand-in"};
  testing::MediaServerStandIn server({.folder = folder.path()});
  server.addToken("airplay-token", testing::fixture::userId);
  const std::string origin =
      server.url("/Videos/" + std::string(testing::fixture::film) + "/master.m3u8?segmentcontainer=mp4&api_key=airplay-token");

  RoundTripRig rig;
  auto title = FileByteSource::open((server.mediaFolder() / "title.mp4").string());
  ASSERT_TRUE(title);
  // From the start: the receiver's HLS reader cannot seek into fragmented MP4.
  rig.open(std::make_shared<FileByteSource>(std::move(*title)), 0, true);
  rig.model->setPrepareVideoAirPlaySource(
      [origin](std::optional<int>) -> Async<std::expected<VideoAirPlayInput, VideoCastFailure>> {
        co_return VideoAirPlayInput{origin, {}, Delivery::serverStreaming};
      });
  rig.model->chooseCaptions(source());
  rig.settle();

  auto task = platform::async::spawn(rig.actor.executor(),
                                     [&]() -> Async<void> { co_await rig.model->beginVideoAirPlay(false); });
  // The origin is loaded and segment 0 generated on the pool in real time; the receiver then
  // prepares on the clock.
  ASSERT_TRUE(rig.until([&] { return !rig.receiver.fetched().empty() || task.isFinished(); }));
  ASSERT_TRUE(rig.steps([&] { return task.isFinished(); }, 20ms));
  PlayerModel& model = *rig.model;
  ASSERT_TRUE(model.videoAirPlaySession()) << model.videoAirPlayError().value_or("") << " "
                                           << rig.receiver.failure().value_or("");
  EXPECT_FALSE(model.captionNote()) << *model.captionNote();
  const auto& group = model.videoAirPlaySession()->generatedCaptionGroup();
  ASSERT_TRUE(group);
  EXPECT_TRUE(std::ranges::any_of(*group, [](const platform::cast::CastRendition& each) {
    return each.name == std::optional<std::string>("Tamsel Captions");
  }));
  ASSERT_FALSE(rig.receiver.fetched().empty());
  EXPECT_TRUE(rig.receiver.fetched().front().starts_with("http://127.0.0.1:"));
  EXPECT_NE(rig.receiver.fetched().front(), origin);  // the rendition's master, not the server's
  ASSERT_TRUE(model.airPlayCaptionOwnership());
  EXPECT_EQ(model.airPlayCaptionOwnership()->current()->url(), rig.receiver.fetched().front());

  const auto ownership = model.airPlayCaptionOwnership();
  model.finishVideoAirPlay(true, std::nullopt);
  rig.settle();  // the rendition's server and lanes are stopped
  EXPECT_EQ(ownership->ownedCount(), 0U);
  EXPECT_FALSE(rig.receiver.hasItem());
}

}  // namespace
}  // namespace tamsel::player
