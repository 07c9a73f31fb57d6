// The detail header's texts and the detail page: facts, clock and audio tables, the cast cut, and the
// page against the stand-in: the marks follow the server, toggles wait for it, play and resume reach
// the library with the right start, and the page's first action holds the keyboard.
#include <QAbstractButton>
#include <QToolButton>

#include <unicode/locid.h>

#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/browse/artwork.h"
#include "player/browse/detail_facts.h"
#include "player/browse/detail_header.h"
#include "player/browse/detail_page.h"
#include "player/browse/tests/browse_fixture.h"

namespace tamsel::player::browse::testing {
namespace {

namespace kit = platform::ui::testing;

TEST(DetailFactsTest, FactsTitleClockAudioAndCast) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  BrowseLibrary library;
  JellyfinItem film;
  film.name = "Film";
  film.type = "Movie";
  film.productionYear = 2019;
  film.officialRating = "PG-13";
  film.runTimeTicks = 5400LL * 10'000'000;
  film.communityRating = 7.86;
  film.genres = std::vector<std::string>{"Drama", "Comedy", "Crime", "War"};
  EXPECT_EQ(headerFacts(film, library), "2019  ·  PG-13  ·  1 hr, 30 min  ·  ★ 7.9  ·  Drama, Comedy, Crime");
  EXPECT_EQ(durationText(3600, "en_US"), "1 hr");  // zero units left out
  EXPECT_EQ(durationText(5400, "de_DE"), "1 Std., 30 Min.");
  JellyfinItem series = film;
  series.type = "Series";
  EXPECT_EQ(headerFacts(series, library).find("hr"), std::string::npos);
  JellyfinItem episode;
  episode.type = "Episode";
  episode.name = "Pilot";
  episode.seriesName = "Atlas";
  episode.parentIndexNumber = 2;
  episode.indexNumber = 5;
  EXPECT_EQ(headerTitle(episode), "Atlas");
  EXPECT_EQ(headerFacts(episode, library), "S2E5 · Pilot");
  EXPECT_EQ(headerFacts(JellyfinItem{}, library), "");
  // A length the server does not know (0) or below a minute says nothing rather than "0 min".
  for (const auto& [ticks, text] : std::vector<std::pair<std::optional<std::int64_t>, std::string>>{
           {std::nullopt, ""}, {0, ""}, {-5, ""}, {12LL * 10'000'000, ""}, {60LL * 10'000'000, "1 min"},
           {5400LL * 10'000'000, "1 hr, 30 min"}}) {
    JellyfinItem item = film;
    item.runTimeTicks = ticks;
    EXPECT_EQ(runningTimeText(item), text) << ticks.value_or(-1);
  }
  film.runTimeTicks = 0;
  EXPECT_EQ(headerFacts(film, library), "2019  ·  PG-13  ·  ★ 7.9  ·  Drama, Comedy, Crime");

  for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{
           {754, "12:34"}, {3723, "1:02:03"}, {59, "0:59"}, {600, "10:00"}, {30.5, "0:30"}, {0, "0:00"}})
    EXPECT_EQ(clockText(seconds), text) << seconds;

  JellyfinItem tracks;
  JellyfinMediaSource source;
  source.defaultAudioStreamIndex = 1;
  source.mediaStreams = std::vector<JellyfinMediaStream>{
      {.index = 1, .type = "Audio", .displayTitle = "English - AAC"},
      {.index = 2, .type = "Audio"},
      {.index = 3, .type = "Subtitle", .language = "eng"},
      {.index = 4, .type = "Audio", .language = "fre"},
      {.type = "Audio"}};
  tracks.mediaSources = std::vector{source};
  tracks.mediaStreams = std::vector<JellyfinMediaStream>{{.index = 9, .type = "Audio"}};
  const auto rows = audioRows(tracks);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].label, "English - AAC");
  EXPECT_TRUE(rows[0].isDefault);
  EXPECT_EQ(rows[1].label, "Track 2");
  EXPECT_EQ(rows[2].label, "fre");
  EXPECT_EQ(rows[3].label, "Track 0");
  EXPECT_FALSE(rows[3].isDefault);
  tracks.mediaSources->front().mediaStreams = std::vector<JellyfinMediaStream>{};  // the source's empty list wins
  EXPECT_TRUE(audioRows(tracks).empty());
  tracks.mediaSources.reset();  // no source: the item's streams; no default named
  ASSERT_EQ(audioRows(tracks).size(), 1u);
  EXPECT_FALSE(audioRows(tracks)[0].isDefault);
  tracks.mediaStreams = std::vector<JellyfinMediaStream>{{.type = "Audio"}};
  EXPECT_TRUE(audioRows(tracks)[0].isDefault);  // two absent indices are equal
  JellyfinItem crowd;
  crowd.people = std::vector<JellyfinPerson>{};
  for (int n = 0; n < 25; ++n) crowd.people->push_back({.name = "Actor " + std::to_string(n), .type = "Actor"});
  crowd.people->insert(crowd.people->begin(), {.name = "Director", .type = "Director"});
  const auto cast = castOf(crowd);
  ASSERT_EQ(cast.size(), 20u);
  EXPECT_EQ(cast.front().name, "Actor 0");
}

struct DetailPageTest : BrowseTest {
  DetailPageTest() { kit::app(); }
  void SetUp() override {
    BrowseTest::SetUp();
    env_.artwork = artworkFromCache(artworkCache_, env_.jellyfin->session().client);
    env_.library.play = [this](const JellyfinItem& item, std::optional<double> from) { plays_.push_back({item.id, from}); };
  }
  static JellyfinItem given(std::string_view id) {
    JellyfinItem item;
    item.id = std::string(id);
    item.name = "As the list knew it";
    return item;
  }
  template <class T = QWidget>
  T* part(DetailPage& page, const char* name) {
    return kit::find<T>(page.content(), name);
  }

  platform::testing::TempFolder artworkFolder_{"browse-artwork"};
  ArtworkCache artworkCache_{{.directory = artworkFolder_.path()}};
  std::vector<std::pair<std::string, std::optional<double>>> plays_;
};

TEST_F(DetailPageTest, TheFullRecordFillsThePageAndTheMarksFollowTheServer) {
  DetailPage page(env_, given(fixture::film));
  brand::brandPage(page);
  page.resize(1000, 900);
  page.show();
  kit::settle();
  ASSERT_NE(part<QToolButton>(page, "favorite"), nullptr);
  EXPECT_FALSE(part<QToolButton>(page, "favorite")->isChecked());  // unmarked until the record arrives
  settleUntil([&] { return page.model().loaded(); });
  EXPECT_EQ(page.windowTitle(), "The Harbour");
  EXPECT_EQ(kit::shownText(*part(page, "title")), "The Harbour");
  EXPECT_EQ(kit::shownText(*part(page, "tagline")), "One last crossing.");
  auto* favorite = part<QToolButton>(page, "favorite");
  EXPECT_TRUE(favorite->isChecked());
  EXPECT_EQ(favorite->toolTip(), "Remove from favorites");
  EXPECT_EQ(part<QToolButton>(page, "played")->toolTip(), "Mark as played");
  ASSERT_NE(part(page, "play"), nullptr);  // 4 s of resume position: "Play"
  // The keyboard is at "Play" from the first showing, across the rebuild the record caused.
  EXPECT_EQ(page.focusWidget(), part(page, "play"));
  EXPECT_EQ(part(page, "resume"), nullptr);
  ASSERT_NE(part(page, "audio"), nullptr);
  EXPECT_EQ(kit::findByText(*part(page, "audio"), "default").size(), 1u);
  EXPECT_EQ(kit::findByText(*part(page, "cast"), "Mira Castell").size(), 1u);
  EXPECT_TRUE(kit::findByText(*part(page, "cast"), "Jon Vale").empty());  // a director
  // Every picture of the page in (they load apart, each at its own pace on a busy machine).
  settleUntil([&] {
    const Header& header = *part<Header>(page, "header");
    return header.hasBackdrop() && !header.logo().pixmap().isNull() && part<Artwork>(page, "portrait")->hasImage();
  });
  kit::snapshot(page, "player_browse", "detail");
  kit::expectKeyboardWalk(page, {"pageScroll", "play", "played", "favorite"});

  kit::click(*part<QAbstractButton>(page, "play"));
  ASSERT_EQ(plays_.size(), 1u);
  EXPECT_EQ(plays_[0].second, 0.0);
  kit::key(*page.focusWidget(), Qt::Key_Space);
  ASSERT_EQ(plays_.size(), 2u);
  EXPECT_EQ(plays_[1].second, 0.0);
  // Return, as on every page's main button.
  kit::key(*page.focusWidget(), Qt::Key_Return);
  ASSERT_EQ(plays_.size(), 3u);
  EXPECT_EQ(plays_[2].second, 0.0);
  plays_.clear();
  kit::click(*part<QAbstractButton>(page, "played"));  // sends true; the mark follows once the server took it
  EXPECT_EQ(page.model().played(), false);
  settleUntil([&] { return page.model().played() == true; });
  bool sent = false;
  for (const auto& request : server_->requests())
    sent = sent || (request.method == "POST" && request.path == "/UserPlayedItems/filmharbour");
  EXPECT_TRUE(sent);
  kit::click(*part<QAbstractButton>(page, "played"));  // and false back, leaving the fixture as it was
  settleUntil([&] { return page.model().played() == false; });
}

TEST_F(DetailPageTest, AFailedPortraitShowsThePersonsInitials) {
  server_->setFault(player::testing::Fault::statusAnswer("/Items/personmira/Images/Primary", 404));
  DetailPage page(env_, given(fixture::film));
  brand::brandPage(page);
  page.resize(1000, 900);
  page.show();
  settleUntil([&] { return page.model().loaded() && part<Header>(page, "header")->hasBackdrop(); });
  settleUntil([&] {
    for (const auto& request : server_->requests())
      if (request.path.ends_with("/Items/personmira/Images/Primary") && request.fault) return true;
    return false;
  });
  kit::settle();
  auto* portrait = part<Artwork>(page, "portrait");
  ASSERT_NE(portrait, nullptr);
  EXPECT_EQ(portrait->shape(), Artwork::Shape::round);
  EXPECT_FALSE(portrait->hasImage());
  EXPECT_EQ(portrait->placeholderTitle(), "MC");
  kit::snapshot(*part(page, "cast"), "player_browse", "detail_cast_initials");
}

TEST_F(DetailPageTest, AResumePositionAbove30SecondsOffersResumeAndTheBeginning) {
  auto progress = JellyfinSessionCalls::Progress::at(std::string(fixture::otherFilm), {}, {}, 754.4, true, {});
  ASSERT_TRUE(run(env_.jellyfin->reportStopped(progress)));
  DetailPage page(env_, given(fixture::otherFilm));
  brand::brandPage(page);
  page.resize(900, 700);
  page.show();
  settleUntil([&] { return page.model().loaded(); });
  auto* resume = part<QAbstractButton>(page, "resume");
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(resume->text(), "Resume from 12:34");
  EXPECT_EQ(page.focusWidget(), resume);
  kit::click(*resume);
  kit::click(*part<QAbstractButton>(page, "fromBeginning"));
  ASSERT_EQ(plays_.size(), 2u);
  EXPECT_EQ(plays_[0].second, std::nullopt);  // the server's position
  EXPECT_EQ(plays_[1].second, 0.0);
  ASSERT_TRUE(run(env_.jellyfin->reportStopped(JellyfinSessionCalls::Progress::at(std::string(fixture::otherFilm), {},
                                                                                  {}, 0, true, {}))));

  env_.jellyfin.reset();  // outside a stack: the router's item, no loads, no actions
  DetailPage alone(env_, given(fixture::film));
  alone.resize(900, 700);
  alone.show();
  kit::settle();
  EXPECT_FALSE(alone.model().loaded());
  EXPECT_EQ(kit::shownText(*part(alone, "title")), "As the list knew it");
  kit::click(*part<QAbstractButton>(alone, "play"));
  EXPECT_EQ(plays_.size(), 2u);
}

}  // namespace
}  // namespace tamsel::player::browse::testing
