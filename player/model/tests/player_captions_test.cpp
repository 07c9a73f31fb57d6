// Generated captions in the player model over a scripted engine on the two-track fixture (so the
// sessions open real caption audio) and a scripted provider: which track and target a choice
// starts, the reuse rule, starts overtaken by a new engine or a new choice, refusals with offers,
// the engine-kind setting, the second line from another track and swapping.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "player/model/tests/model_rig.h"

namespace tamsel::player {
namespace {

using platform::async::Async;
using engine::CaptionLanguage;
using testing::ModelRig;

using testing::source;
using testing::translation;
CaptionChoice dub(int track, std::string language) { return {CaptionChoice::Dub{track, std::move(language)}}; }
CaptionChoice layered(CaptionSecondary second) { return {CaptionChoice::Layered{std::nullopt, std::move(second)}}; }
CaptionSecondary secondTrack(int track, std::string language) {
  return {CaptionSecondary::Track{CaptionTrackRef{track, std::move(language)}}};
}

struct CaptionRig : ModelRig {
  CaptionRig() { open(testing::fixtureSource("two-tracks.mp4")); }
  // Lets every start finish.
  void started() { settle(); }
  std::string lastStart() const {
    const std::vector<std::string> lines = captionLines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->ends_with(" requested")) return *line;
    }
    return {};
  }
};

TEST(PlayerCaptions, AChoiceWithoutAnEngineWaitsForTheInstall) {
  ModelRig rig;
  rig.model->setCaptions(source());
  EXPECT_TRUE(rig.provider->requests.empty());
  EXPECT_EQ(rig.model->captions(), source());
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  rig.settle();
  ASSERT_EQ(rig.provider->requests.size(), 1U);
  EXPECT_EQ(rig.provider->requests[0].sourceLanguage, CaptionLanguage{"English"});  // the heard track's tag
  EXPECT_NE(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->captionNote(), std::nullopt);
  EXPECT_EQ(rig.model->captionSource(), "the test");
}

TEST(PlayerCaptions, ANewSessionStartsOnlyForANewTrackOrTarget) {
  const struct {
    const char* what;
    CaptionChoice from;
    CaptionChoice to;
    bool starts;
  } cases[] = {
      {"source over a translation on the same track", translation("French"), source(), false},
      {"a translation over source", source(), translation("French"), true},
      {"another translation", translation("French"), translation("German"), true},
      {"dual display of the same translation", translation("French"), translation("French", true), false},
      {"a dub of the other track", source(), dub(2, "fr"), true},
  };
  for (const auto& c : cases) {
    CaptionRig rig;
    rig.model->setCaptions(c.from);
    rig.started();
    const auto running = rig.model->session();
    ASSERT_NE(running, nullptr) << c.what;
    rig.model->setCaptions(c.to);
    rig.started();
    EXPECT_EQ(rig.provider->requests.size(), c.starts ? 2U : 1U) << c.what;
    EXPECT_EQ(rig.model->session() == running, !c.starts) << c.what;
    EXPECT_NE(rig.model->session(), nullptr) << c.what;
  }
}

TEST(PlayerCaptions, ADubReferenceFindsItsLanguageOffTheHeardTrack) {
  const struct {
    CaptionChoice choice;
    const char* track;
  } cases[] = {
      {dub(2, "fr"), "2"},        // the index still carries it
      {dub(1, "fr"), "2"},        // moved: the first French track
      {dub(9, "en"), "1"},        // only the heard track speaks it
      {dub(9, "de"), "1"},        // nobody does: the heard track
      {dub(2, ""), "2"},          // no language: the index alone
  };
  for (const auto& c : cases) {
    CaptionRig rig;
    rig.model->setCaptions(c.choice);
    rig.started();
    EXPECT_EQ(rig.lastStart(), std::string("CAPTIONS start: segments captions on track ") + c.track + " requested");
  }
}

TEST(PlayerCaptions, ACaptionInputOverridesTheTrackAndAnUnknownStreamShowsAsADash) {
  CaptionRig rig;
  rig.model->setCaptionInput(CaptionInput{testing::fixtureSource("two-tracks.mp4"), std::nullopt});
  rig.model->setCaptions(dub(2, "fr"));
  rig.started();
  EXPECT_EQ(rig.lastStart(), "CAPTIONS start: segments captions on track - requested");
  EXPECT_NE(rig.model->session(), nullptr);  // the input's best audio
  rig.model->setCaptions(layered(secondTrack(2, "fr")));
  rig.started();
  EXPECT_EQ(rig.model->secondarySession(), nullptr);  // no second line over an input
}

TEST(PlayerCaptions, AStartOvertakenByANewEngineInstallsOnlyTheNewerSession) {
  CaptionRig rig;
  rig.provider->hold = true;
  rig.model->setCaptions(source());
  rig.queue.runPending();
  ASSERT_EQ(rig.provider->held.size(), 1U);
  rig.run([&]() -> Async<void> { co_await rig.model->selectAudio(2); });  // reinstalls, starts again
  rig.queue.runPending();
  ASSERT_EQ(rig.provider->held.size(), 2U);
  rig.provider->answer();  // the first engine's start: cancelled
  ASSERT_TRUE(rig.until([&] { return rig.model->pendingWork() == 1; }));
  EXPECT_EQ(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->captionNote(), "preparing test captions");
  rig.provider->answer();
  rig.started();
  EXPECT_NE(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->captionNote(), std::nullopt);
  EXPECT_EQ(rig.lastStart(), "CAPTIONS start: segments captions on track 2 requested");
}

TEST(PlayerCaptions, AStartOvertakenByAChoiceChangeLeavesTheNewerChoice) {
  CaptionRig rig;
  rig.provider->hold = true;
  rig.model->setCaptions(translation("French"));
  rig.queue.runPending();
  rig.model->setCaptions(translation("German"));
  rig.queue.runPending();
  rig.provider->answer();
  ASSERT_TRUE(rig.until([&] { return rig.model->pendingWork() == 1; }));
  EXPECT_EQ(rig.model->session(), nullptr);
  rig.provider->answer();
  rig.started();
  EXPECT_NE(rig.model->session(), nullptr);
  ASSERT_EQ(rig.provider->requests.size(), 2U);
  EXPECT_EQ(rig.provider->requests[1].targets, std::vector<CaptionLanguage>{CaptionLanguage{"German"}});
  EXPECT_EQ(rig.model->captionNote(), std::nullopt);

  rig.provider->hold = true;
  rig.model->setCaptions(translation("Italian"));
  rig.queue.runPending();
  rig.model->setCaptions(std::nullopt);
  rig.provider->answer();
  rig.started();
  EXPECT_EQ(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->captionNote(), std::nullopt);
  EXPECT_EQ(rig.model->captionSource(), std::nullopt);
}

TEST(PlayerCaptions, ARefusalShowsItsMessageAndOffer) {
  CaptionRig rig;
  int performed = 0;
  rig.provider->refuse = CaptionUnavailable{"The caption model is not installed.",
                                            CaptionOffer{"Download the model", [&] { ++performed; }}};
  rig.model->acceptCaptionOffer();  // nothing offered yet
  EXPECT_EQ(performed, 0);
  rig.model->setCaptions(source());
  rig.started();
  EXPECT_EQ(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->captionNote(), "The caption model is not installed.");
  ASSERT_TRUE(rig.model->captionOffer());
  EXPECT_EQ(rig.model->captionOffer()->title, "Download the model");
  rig.provider->refuse.reset();
  rig.model->acceptCaptionOffer();
  EXPECT_EQ(performed, 1);
  rig.started();
  EXPECT_EQ(rig.provider->requests.size(), 2U);
  EXPECT_NE(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->captionOffer(), std::nullopt);
  EXPECT_EQ(rig.model->captionNote(), std::nullopt);
}

TEST(PlayerCaptions, AnAudioTrackThatDoesNotOpenIsShownAsUnavailable) {
  CaptionRig rig;
  rig.model->setCaptionInput(
      CaptionInput{std::make_shared<DataByteSource>("junk", std::vector<std::byte>(64, std::byte{7})), 1});
  rig.model->setCaptions(source());
  rig.started();
  EXPECT_EQ(rig.model->session(), nullptr);
  ASSERT_TRUE(rig.model->captionNote());
  EXPECT_TRUE(rig.model->captionNote()->starts_with("captions unavailable: ")) << *rig.model->captionNote();
  EXPECT_EQ(rig.model->captionOffer(), std::nullopt);
}

TEST(PlayerCaptions, TheEngineKindIsStoredAndRestartsCaptions) {
  CaptionRig rig;
  rig.model->setCaptions(source());
  rig.started();
  rig.model->setCaptionEngine(engine::CaptionEngineKind::segments);  // the kind in use: nothing
  EXPECT_EQ(rig.provider->requests.size(), 1U);
  EXPECT_EQ(rig.defaults->stringForKey("player.captions.engine"), std::nullopt);
  rig.model->setCaptionEngine(engine::CaptionEngineKind::streaming);
  rig.started();
  EXPECT_EQ(rig.defaults->stringForKey("player.captions.engine"), "streaming");
  ASSERT_EQ(rig.provider->requests.size(), 2U);
  EXPECT_EQ(rig.provider->requests[1].kind, engine::CaptionEngineKind::streaming);
  EXPECT_EQ(rig.model->captionEngine(), engine::CaptionEngineKind::streaming);
}

TEST(PlayerCaptions, TheSecondLineRunsOnAnotherTrackAndIsKeptWhileItsTrackStays) {
  CaptionRig rig;
  rig.model->setCaptions(layered(secondTrack(2, "fr")));
  rig.started();
  ASSERT_NE(rig.model->session(), nullptr);
  const auto second = rig.model->secondarySession();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(rig.provider->requests.size(), 2U);
  EXPECT_EQ(rig.provider->requests[1].sourceLanguage, CaptionLanguage{"French"});
  EXPECT_TRUE(rig.provider->requests[1].targets.empty());
  rig.model->setCaptions(layered(secondTrack(2, "fr")));  // the same: kept
  rig.started();
  EXPECT_EQ(rig.model->secondarySession(), second);
  EXPECT_EQ(rig.provider->requests.size(), 2U);
  rig.model->setCaptions(layered(secondTrack(1, "en")));
  rig.started();
  EXPECT_NE(rig.model->secondarySession(), second);
  EXPECT_NE(rig.model->secondarySession(), nullptr);
  rig.model->setCaptions(layered({CaptionSecondary::Translation{CaptionLanguage{"German"}}}));
  rig.started();
  EXPECT_EQ(rig.model->secondarySession(), nullptr);  // the primary session translates
  EXPECT_EQ(rig.provider->requests.back().targets, std::vector<CaptionLanguage>{CaptionLanguage{"German"}});
}

TEST(PlayerCaptions, AFailingSecondLineLeavesTheNoteAlone) {
  CaptionRig rig;
  rig.model->setCaptions(source());
  rig.started();
  rig.provider->refuse = CaptionUnavailable{"no engine"};
  rig.model->setCaptions(layered(secondTrack(2, "fr")));  // same primary track, no target: kept
  rig.started();
  EXPECT_NE(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->secondarySession(), nullptr);
  EXPECT_EQ(rig.model->captionNote(), std::nullopt);
}

TEST(PlayerCaptions, SwappingNeedsTwoLinesAndCountsAsAChoice) {
  const struct {
    std::optional<CaptionChoice> choice;
    bool swappable;
  } cases[] = {{std::nullopt, false},
               {source(), false},
               {translation("French"), false},
               {translation("French", true), true},
               {layered({CaptionSecondary::None{}}), false},
               {layered({CaptionSecondary::Translation{CaptionLanguage{"German"}}}), true},
               {layered(secondTrack(2, "fr")), true}};
  for (const auto& c : cases) {
    ModelRig rig;
    std::vector<TitleChoices> told;
    rig.model->setOnChoice([&](const TitleChoices& choices) { told.push_back(choices); });
    rig.model->setCaptions(c.choice);
    EXPECT_EQ(rig.model->canSwapCaptions(), c.swappable);
    rig.model->swapCaptions();
    EXPECT_EQ(rig.model->captionsSwapped(), c.swappable);
    EXPECT_EQ(rig.model->choiceRevision(), c.swappable ? 1 : 0);
    ASSERT_EQ(told.size(), c.swappable ? 1U : 0U);
    if (c.swappable) {
      EXPECT_EQ(told[0].swapped, true);
    }
  }
  ModelRig rig;
  rig.model->setCaptionsSwapped(true);
  EXPECT_TRUE(rig.model->captionsSwapped());
  EXPECT_EQ(rig.model->choiceRevision(), 0);
  EXPECT_EQ(rig.model->choices().swapped, true);
  rig.model->setCaptionsSwapped(false);
  EXPECT_EQ(rig.model->choices().swapped, std::nullopt);  // false is never written
}

TEST(PlayerCaptions, ChoicesAreReportedAfterEachUserChoice) {
  CaptionRig rig;
  std::vector<TitleChoices> told;
  rig.model->setOnChoice([&](const TitleChoices& choices) { told.push_back(choices); });
  rig.model->chooseCaptions(translation("French"));
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0].captions, translation("French"));
  EXPECT_EQ(told[0].audioLanguage, "eng");
  EXPECT_EQ(told[0].audio, (RememberedTrack{"en", std::nullopt, "main"}));
  rig.run([&]() -> Async<void> { co_await rig.model->chooseAudio(2); });
  ASSERT_EQ(told.size(), 2U);
  EXPECT_EQ(told[1].audioLanguage, "fra");
  EXPECT_EQ(rig.model->choiceRevision(), 2);
  rig.run([&]() -> Async<void> { co_await rig.model->chooseAudio(2); });  // already playing: no reopen
  EXPECT_EQ(told.size(), 3U);
  EXPECT_EQ(rig.engines.made.size(), 2U);
  rig.started();
  EXPECT_NE(rig.model->session(), nullptr);  // the kept choice runs on the new engine
}

TEST(PlayerCaptions, AnAudioSwitchOvertakenByAnotherEndsOnTheLater) {
  CaptionRig rig;
  rig.engines.hold = true;
  auto toFrench = platform::async::spawn(rig.actor.executor(),
                                          [&]() -> Async<void> { co_await rig.model->chooseAudio(2); });
  rig.queue.runPending();
  auto back = platform::async::spawn(rig.actor.executor(), [&]() -> Async<void> {
    co_await rig.model->open(rig.model->engine()->source(), "Title", 1, 0, true);
  });
  rig.queue.runPending();
  rig.engines.answer();
  rig.engines.answer();
  ASSERT_TRUE(rig.until([&] { return toFrench.isFinished() && back.isFinished(); }));
  EXPECT_EQ(rig.model->audioTrack(), 1);
  EXPECT_EQ(rig.model->openError(), std::nullopt);
}

TEST(PlayerCaptions, RecognisedLanguagesAreLoadedPerTrackAndPreferredLanguagesFallBackToEnglish) {
  ModelRig rig;
  rig.languages.store(TrackLanguage{"de", 0.9, 8}, "server/item", 2);
  rig.model->setMediaKey("server/item");
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  ASSERT_EQ(rig.model->trackLanguages().size(), 1U);
  EXPECT_EQ(rig.model->trackLanguages().at(2).language, "de");
  // A confident detection outweighs the tag.
  EXPECT_EQ(rig.model->language(2, *rig.model->engine()), CaptionLanguage{"German"});
  EXPECT_EQ(rig.model->language(1, *rig.model->engine()), CaptionLanguage{"English"});
  EXPECT_EQ(rig.model->language(std::nullopt, *rig.model->engine()), std::nullopt);
  EXPECT_EQ(rig.model->language(7, *rig.model->engine()), std::nullopt);

  const struct {
    std::vector<std::string> system;
    std::vector<CaptionLanguage> preferred;
  } cases[] = {{{"fr-CA", "fr-FR", "de"}, {{"French"}, {"German"}}}, {{"xx", "tlh"}, {{"English"}}}, {{}, {{"English"}}}};
  for (const auto& c : cases) {
    rig.systemLanguages = c.system;
    EXPECT_EQ(rig.model->preferredLanguages(), c.preferred);
  }
}

TEST(PlayerCaptions, AStoppedDetectingSessionRemembersWhatItHeard) {
  ModelRig rig;
  rig.engines.streams[2].language.reset();  // an untagged track: the session detects
  rig.provider->spoken = CaptionLanguage{"French"};
  rig.model->setMediaKey("server/item");
  rig.open(testing::fixtureSource("two-tracks.mp4"), 0, true, 2);
  rig.model->setCaptions(source());
  rig.settle();
  ASSERT_NE(rig.model->session(), nullptr);
  EXPECT_EQ(rig.provider->requests[0].sourceLanguage, std::nullopt);
  const auto session = rig.model->session();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (session->timeline().segmentCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the loop runs on the pool
  }
  ASSERT_GT(session->timeline().segmentCount(), 0);
  rig.model->setCaptions(std::nullopt);
  ASSERT_EQ(rig.model->trackLanguages().count(2), 1U);
  EXPECT_EQ(rig.model->trackLanguages().at(2).language, "fr");
  EXPECT_EQ(rig.languages.cached("server/item", 2), rig.model->trackLanguages().at(2));
  rig.open(testing::fixtureSource("two-tracks.mp4"), 0, true, 2);  // reopened: known at once
  EXPECT_EQ(rig.model->trackLanguages().at(2).language, "fr");
}

TEST(PlayerCaptions, TheProbeRunsBothKindsAndReportsFailuresAsLines) {
  ModelRig rig;
  std::vector<std::string> lines{"not run"};
  rig.run([&]() -> Async<void> { lines = co_await rig.model->probeCaptions(0, 5); });
  EXPECT_TRUE(lines.empty());  // nothing open
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  rig.provider->refuse = CaptionUnavailable{"no engine here"};
  rig.run([&]() -> Async<void> { lines = co_await rig.model->probeCaptions(0, 5); });
  EXPECT_EQ(lines, (std::vector<std::string>{"PROBE segments failed: no engine here",
                                             "PROBE streaming failed: no engine here"}));
  ASSERT_EQ(rig.provider->requests.size(), 2U);
  EXPECT_EQ(rig.provider->requests[0].sourceLanguage, CaptionLanguage{"English"});
  EXPECT_EQ(rig.provider->requests[1].kind, engine::CaptionEngineKind::streaming);
}

}  // namespace
}  // namespace tamsel::player
