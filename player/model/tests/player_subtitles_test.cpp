// The model's subtitles and title choices: a local file's text tracks read by the real reader (an
// ffmpeg-made Matroska file with the same cues as SubRip and as ASS), a server catalogue over a
// scripted download, the later action winning between captions and subtitles, the choices reported
// to onChoice and their restoration guarded by choiceRevision.
#include <gtest/gtest.h>

#include "player/model/tests/model_rig.h"

namespace tamsel::player {
namespace {

using testing::ModelRig;

using testing::source;
CaptionChoice dual() { return {CaptionChoice::Translation{engine::CaptionLanguage{"French"}, true}}; }

// The fixture's streams as its engine reports them: video, SubRip "eng", ASS "fra", and an audio track.
std::vector<StreamInfo> subtitleStreams() {
  return {
      {.index = 0, .kind = StreamInfo::Kind::video, .codec = "h264"},
      {.index = 1, .kind = StreamInfo::Kind::subtitle, .codec = "subrip", .language = "eng", .title = " Full \n"},
      {.index = 2, .kind = StreamInfo::Kind::subtitle, .codec = "ass", .language = "fra"},
      {.index = 3, .kind = StreamInfo::Kind::audio, .codec = "aac", .language = "eng"},
  };
}

struct SubtitleRig : ModelRig {
  SubtitleRig() {
    engines.streams = subtitleStreams();
    model->setOnChoice([this](const TitleChoices& choices) { told.push_back(choices); });
  }
  void openLocal() { open(testing::fixtureSource("subtitles.mkv")); }
  // A server title: an HTTP-like memory source with a catalogue of two tracks on the media source
  // or, when `onItem`, on the item alone.
  void openServer(bool onItem = false) {
    open(std::make_shared<DataByteSource>("stream", std::vector<std::byte>(16)));
    JellyfinItem item{.id = "item-1"};
    JellyfinMediaSource media{.id = "source-1"};
    std::vector<JellyfinMediaStream> streams{
        {.index = 4, .type = "Subtitle", .codec = "srt", .language = "ger", .title = "Deutsch"},
        {.index = 5, .type = "Subtitle", .codec = "vtt", .language = "eng", .isForced = true},
    };
    (onItem ? item.mediaStreams : media.mediaStreams) = streams;
    if (onItem) media.mediaStreams = std::vector<JellyfinMediaStream>{};
    model->adoptServerSubtitles(session, item, media);
  }
  JellyfinSession session{JellyfinClient("http://127.0.0.1:1", JellyfinIdentity{}, JellyfinURLSession{}), "user", "token"};
  std::vector<TitleChoices> told;
};

TEST(PlayerSubtitles, ALocalFileOffersItsTextTracksAndTheReaderLoadsThem) {
  SubtitleRig rig;
  rig.openLocal();
  const auto offered = rig.model->embeddedSubtitleTracks();
  ASSERT_EQ(offered.size(), 1U);  // the ASS track is not offered
  EXPECT_EQ(offered[0].index, 1);

  rig.model->chooseEmbeddedSubtitle(1);
  EXPECT_EQ(rig.model->embeddedSubtitleNote(), "Loading subtitles…");
  EXPECT_EQ(rig.model->embeddedSubtitleStream(), 1);
  rig.settle();
  ASSERT_TRUE(rig.model->embeddedSubtitleTimeline());
  // The cues the fixture script wrote; ffmpeg's muxing may move them by the audio's priming (21 ms).
  const std::vector<EmbeddedSubtitleCue> expected{{0.5, 1.5, "Hello"}, {2, 3, "World"}};
  const auto& cues = rig.model->embeddedSubtitleTimeline()->cues;
  ASSERT_EQ(cues.size(), expected.size());
  for (std::size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].text, expected[i].text);
    EXPECT_NEAR(cues[i].start, expected[i].start, 0.03);
    EXPECT_NEAR(cues[i].end, expected[i].end, 0.03);
  }
  EXPECT_EQ(rig.model->embeddedSubtitleNote(), std::nullopt);

  ASSERT_EQ(rig.told.size(), 1U);
  EXPECT_EQ(rig.told[0].embeddedSubtitle, RememberedTrack::make("eng", "full", "main"));
  EXPECT_EQ(rig.told[0].serverSubtitle, std::nullopt);
  EXPECT_EQ(rig.told[0].swapped, std::nullopt);
  EXPECT_EQ(rig.model->choiceRevision(), 1);

  rig.model->chooseEmbeddedSubtitle(2);  // not offered: the old one goes, nothing new comes
  EXPECT_EQ(rig.model->embeddedSubtitleStream(), std::nullopt);
  EXPECT_EQ(rig.model->embeddedSubtitleTimeline(), std::nullopt);
  EXPECT_EQ(rig.model->embeddedSubtitleNote(), std::nullopt);
  EXPECT_EQ(rig.model->choiceRevision(), 2);
  ASSERT_EQ(rig.told.size(), 2U);
  EXPECT_EQ(rig.told[1].embeddedSubtitle, std::nullopt);
}

TEST(PlayerSubtitles, ANonFileSourceWithoutCatalogueOffersNone) {
  SubtitleRig rig;
  rig.open(std::make_shared<DataByteSource>("stream", std::vector<std::byte>(16)));
  EXPECT_TRUE(rig.model->embeddedSubtitleTracks().empty());
  rig.model->chooseEmbeddedSubtitle(1);
  EXPECT_EQ(rig.model->embeddedSubtitleStream(), std::nullopt);
}

TEST(PlayerSubtitles, TheLaterOfCaptionsAndSubtitlesWins) {
  SubtitleRig rig;
  rig.openLocal();
  rig.model->chooseCaptions(source());
  rig.settle();
  ASSERT_NE(rig.model->session(), nullptr);

  rig.model->chooseEmbeddedSubtitle(1);
  EXPECT_EQ(rig.model->captions(), std::nullopt);
  EXPECT_EQ(rig.model->session(), nullptr);
  rig.settle();
  ASSERT_TRUE(rig.model->embeddedSubtitleTimeline());

  rig.model->chooseCaptions(source());
  EXPECT_EQ(rig.model->embeddedSubtitleStream(), std::nullopt);
  EXPECT_EQ(rig.model->embeddedSubtitleTimeline(), std::nullopt);
  EXPECT_EQ(rig.model->embeddedSubtitleNote(), std::nullopt);
  rig.settle();
  EXPECT_NE(rig.model->session(), nullptr);

  rig.model->chooseEmbeddedSubtitle(std::nullopt);  // no subtitle turns the captions off as well
  EXPECT_EQ(rig.model->captions(), std::nullopt);
  EXPECT_EQ(rig.model->session(), nullptr);
  ASSERT_EQ(rig.told.size(), 4U);
  EXPECT_EQ(rig.told[2].captions, source());
  EXPECT_EQ(rig.told[3].captions, std::nullopt);
}

TEST(PlayerSubtitles, AServerCatalogueIsOfferedLoadedAndRemembered) {
  for (const bool onItem : {false, true}) {
    SCOPED_TRACE(onItem ? "streams on the item" : "streams on the media source");
    SubtitleRig rig;
    rig.openServer(onItem);
    ASSERT_TRUE(rig.model->hasServerSubtitles());
    const auto offered = rig.model->embeddedSubtitleTracks();
    ASSERT_EQ(offered.size(), 2U);
    EXPECT_EQ(offered[0].index, 4);
    rig.model->chooseEmbeddedSubtitle(5);
    rig.settle();
    ASSERT_EQ(rig.serverSubtitles.requests.size(), 1U);
    EXPECT_EQ(rig.serverSubtitles.requests[0], std::make_tuple(std::string("item-1"), std::string("source-1"), 5));
    ASSERT_TRUE(rig.model->embeddedSubtitleTimeline());
    EXPECT_EQ(rig.model->embeddedSubtitleTimeline()->cues.size(), 1U);
    ASSERT_EQ(rig.told.size(), 1U);
    EXPECT_EQ(rig.told[0].serverSubtitle, RememberedServerSubtitle("en", std::nullopt, true, false));
    EXPECT_EQ(rig.told[0].embeddedSubtitle, std::nullopt);
  }
}

TEST(PlayerSubtitles, ACatalogueIsInForceOnlyForItsSource) {
  SubtitleRig rig;
  // Adopted before any engine: not adopted at all.
  rig.model->adoptServerSubtitles(rig.session, JellyfinItem{.id = "item-1"}, JellyfinMediaSource{.id = "source-1"});
  EXPECT_FALSE(rig.model->hasServerSubtitles());
  rig.openServer();
  rig.model->chooseEmbeddedSubtitle(4);
  rig.settle();
  ASSERT_TRUE(rig.model->embeddedSubtitleTimeline());
  // A new byte source (a retry, a quality change) clears the selection; the old catalogue offers nothing.
  rig.open(std::make_shared<DataByteSource>("again", std::vector<std::byte>(16)));
  EXPECT_FALSE(rig.model->hasServerSubtitles());
  EXPECT_TRUE(rig.model->embeddedSubtitleTracks().empty());
  EXPECT_EQ(rig.model->embeddedSubtitleStream(), std::nullopt);
  EXPECT_EQ(rig.model->embeddedSubtitleTimeline(), std::nullopt);
}

TEST(PlayerSubtitles, ServerLoadOutcomesBecomeNotes) {
  using Result = testing::ScriptedServerSubtitles::Result;
  struct Case {
    const char* name;
    Result result;
    std::optional<std::string> note;
  };
  const std::vector<Case> cases{
      {"no cues", EmbeddedSubtitleTimeline({}), "This subtitle track has no cues."},
      {"unsupported", std::unexpected(JellyfinSubtitleError::unsupportedTrack),
       "Subtitles unavailable: This server subtitle format is not supported."},
      {"no document", std::unexpected(JellyfinSubtitleError::invalidResponse),
       "Subtitles unavailable: The server did not return a subtitle document."},
      {"limits", std::unexpected(JellyfinSubtitleError::limitExceeded),
       "Subtitles unavailable: The server subtitle exceeds the safety limits."},
      {"malformed", std::unexpected(JellyfinSubtitleError::malformedText),
       "Subtitles unavailable: The server subtitle text could not be read."},
      {"request", std::unexpected(JellyfinSubtitleError::requestFailed),
       "Subtitles unavailable: The server subtitle request failed."},
      {"another error", std::unexpected(platform::async::CancellationError{}),
       "Subtitles unavailable: The server subtitle request failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubtitleRig rig;
    rig.openServer();
    rig.serverSubtitles.results.push_back(c.result);
    rig.model->chooseEmbeddedSubtitle(4);
    rig.settle();
    EXPECT_EQ(rig.model->embeddedSubtitleNote(), c.note);
    EXPECT_EQ(rig.model->embeddedSubtitleStream(), 4);  // a failed track stays selected
    EXPECT_EQ(rig.model->embeddedSubtitleTimeline().has_value(), c.result.has_value());
  }
}

TEST(PlayerSubtitles, OnlyTheLaterOfTwoLoadsLands) {
  SubtitleRig rig;
  rig.openServer();
  rig.serverSubtitles.hold = true;
  rig.serverSubtitles.results = {EmbeddedSubtitleTimeline({{1, 2, "first"}}),
                                 EmbeddedSubtitleTimeline({{1, 2, "second"}})};
  rig.model->chooseEmbeddedSubtitle(4);
  rig.queue.runPending();
  rig.model->chooseEmbeddedSubtitle(5);
  rig.queue.runPending();
  ASSERT_EQ(rig.serverSubtitles.held.size(), 2U);
  rig.serverSubtitles.answer();
  rig.serverSubtitles.answer();
  rig.settle();
  ASSERT_TRUE(rig.model->embeddedSubtitleTimeline());
  EXPECT_EQ(rig.model->embeddedSubtitleTimeline()->cues[0].text, "second");
  EXPECT_EQ(rig.model->embeddedSubtitleStream(), 5);
  EXPECT_EQ(rig.model->embeddedSubtitleNote(), std::nullopt);
}

TEST(PlayerSubtitles, RestoringChoicesYieldsToANewerUserChoice) {
  SubtitleRig rig;
  rig.openLocal();
  rig.model->chooseCaptions(dual());
  rig.model->swapCaptions();
  rig.settle();
  const int revision = rig.model->choiceRevision();
  const std::size_t told = rig.told.size();

  rig.model->restoreChoices(std::nullopt, revision - 1);  // older than the user's last choice
  EXPECT_EQ(rig.model->captions(), dual());
  EXPECT_TRUE(rig.model->captionsSwapped());

  rig.model->restoreChoices(std::nullopt, revision);  // nothing remembered: all off
  EXPECT_EQ(rig.model->captions(), std::nullopt);
  EXPECT_FALSE(rig.model->captionsSwapped());
  EXPECT_EQ(rig.model->session(), nullptr);

  // A remembered subtitle is applied after the captions and so overrides them.
  TitleChoices remembered;
  remembered.captions = source();
  remembered.embeddedSubtitle = RememberedTrack::make("en", std::nullopt, "main");
  rig.model->restoreChoices(remembered, revision);
  EXPECT_EQ(rig.model->captions(), std::nullopt);
  EXPECT_EQ(rig.model->embeddedSubtitleStream(), 1);
  rig.settle();
  EXPECT_TRUE(rig.model->embeddedSubtitleTimeline());
  // Restoring is not a choice.
  EXPECT_EQ(rig.model->choiceRevision(), revision);
  EXPECT_EQ(rig.told.size(), told);
}

TEST(PlayerSubtitles, RestoringFindsTheServerTrackByLanguageAndFlags) {
  SubtitleRig rig;
  rig.openServer();
  TitleChoices remembered;
  remembered.serverSubtitle = RememberedServerSubtitle("en", std::nullopt, true, false);
  remembered.embeddedSubtitle = RememberedTrack::make("de", std::nullopt, "main");  // not used with a catalogue
  rig.model->restoreChoices(remembered, rig.model->choiceRevision());
  EXPECT_EQ(rig.model->embeddedSubtitleStream(), 5);
  rig.settle();
  EXPECT_TRUE(rig.model->embeddedSubtitleTimeline());
}

}  // namespace
}  // namespace tamsel::player
