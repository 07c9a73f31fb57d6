// Track names and the caption menu: the worked menu (with ICU's English names), detections at the
// confidence bounds, unnamed, undetermined, commentary and described tracks, and the translation
// block's filter.
#include "player/brand/caption_names.h"

#include <unicode/locid.h>

#include <gtest/gtest.h>

namespace tamsel::player::brand {
namespace {

using engine::CaptionLanguage;

StreamInfo audio(int index, std::optional<std::string> language, bool commentary = false, bool described = false) {
  return {.index = index, .kind = StreamInfo::Kind::audio, .language = std::move(language),
          .isCommentary = commentary, .isAudioDescription = described};
}

struct CaptionNamesTest : ::testing::Test {
  CaptionNamesTest() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en", "US"), status);
  }
};

TEST_F(CaptionNamesTest, BuildsTheWorkedMenu) {
  CaptionNames names({audio(1, "en"), audio(2, "de"), audio(3, "en", true)}, 1, {}, "en", std::nullopt);
  EXPECT_EQ(names.name(audio(1, "en")), "English");
  EXPECT_EQ(names.playingTitle(), "English (original)");
  ASSERT_EQ(names.otherTracks().size(), 1u);
  EXPECT_EQ(names.otherTracks()[0].index, 2);

  using Layered = CaptionChoice::Layered;
  const CaptionMenuList expected{
      CaptionEntry{"Off"},
      CaptionEntry{"English (original)", "Tamsel live", CaptionChoice{CaptionChoice::Source{}}},
      CaptionEntry{"German", "from the German dub", CaptionChoice{CaptionChoice::Dub{2, "de"}}},
      std::nullopt,
      CaptionEntry{"English + German", "from the German dub",
                   CaptionChoice{Layered{.secondary = {CaptionSecondary::Track{{2, "de"}}}}}},
      std::nullopt,
      CaptionEntry{"English \u2192 French", "Tamsel live",
                   CaptionChoice{CaptionChoice::Translation{{"French"}, false}}},
      CaptionEntry{"English + French", "Tamsel live",
                   CaptionChoice{Layered{.secondary = {CaptionSecondary::Translation{{"French"}}}}}},
      std::nullopt,
  };
  EXPECT_EQ(names.menu({CaptionLanguage{"English"}, CaptionLanguage{"French"}}), expected);
}

TEST_F(CaptionNamesTest, ConfidentDetectionsWinOverTagsOnlyFromFourVotesAtSevenTenths) {
  struct Case {
    TrackLanguage heard;
    std::string name;
    std::optional<std::string> code;
    bool original;
  } cases[] = {
      {{"fr", 0.9, 3}, "German", "de", false},
      {{"fr", 0.69, 10}, "German", "de", false},
      {{"fr", 0.7, 4}, "French", "fr", true},
      {{"qaa", 0.9, 8}, "qaa", "qaa", false},  // a detected code the locale cannot name shows raw
  };
  for (const auto& c : cases) {
    CaptionNames names({audio(4, "de")}, std::nullopt, {{4, c.heard}}, "fr", std::nullopt);
    EXPECT_EQ(names.name(audio(4, "de")), c.name) << c.heard.language << " " << c.heard.votes;
    EXPECT_EQ(names.code(audio(4, "de")), c.code);
    EXPECT_EQ(names.isOriginal(audio(4, "de")), c.original);
  }
}

TEST_F(CaptionNamesTest, NamesUnknownCommentaryAndDescribedTracks) {
  CaptionNames names({audio(3, "und"), audio(5, "en", true, true), audio(6, std::nullopt, true), audio(7, "en")},
                     std::nullopt, {}, "en", CaptionLanguage{"Spanish"});
  EXPECT_EQ(names.name(audio(3, "und")), "Track 3");
  EXPECT_EQ(names.code(audio(3, "und")), std::nullopt);
  EXPECT_FALSE(names.isOriginal(audio(3, "und")));
  EXPECT_EQ(names.name(audio(5, "en", true, true)), "English (audio description)");
  EXPECT_FALSE(names.isOriginal(audio(5, "en", true, true)));
  EXPECT_EQ(names.name(audio(6, std::nullopt, true)), "Track 6 (commentary)");
  // Nothing plays: every other track with a known language, and the spoken language as the label.
  ASSERT_EQ(names.otherTracks().size(), 1u);
  EXPECT_EQ(names.otherTracks()[0].index, 7);
  EXPECT_EQ(names.playingTitle(), "Spanish");
  const auto menu = names.menu({});
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[2]->name, "English (original)");
  EXPECT_EQ(menu[2]->detail, "from the English dub");
  EXPECT_EQ(menu[4]->name, "Spanish + English");
  EXPECT_FALSE(menu[5]);
}

TEST_F(CaptionNamesTest, TranslationBlockDropsThePlayingLanguageAndKeepsTheFinalSeparator) {
  // No tracks: the label is "Spoken language"; with nothing playing only languages with a code stay.
  CaptionNames empty({}, std::nullopt, {}, std::nullopt, std::nullopt);
  EXPECT_FALSE(empty.playing());
  const auto menu = empty.menu({CaptionLanguage{"Klingon"}, CaptionLanguage{"German"}});
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[1]->name, "Spoken language");
  EXPECT_EQ(menu[3]->name, "Spoken language \u2192 German");
  // A playing German track drops German; nothing left: no block, only the final separator.
  CaptionNames german({audio(1, "de")}, 1, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(german.playingTitle(), "German \u2014 from the German track");
  const auto only = german.menu({CaptionLanguage{"German"}});
  ASSERT_EQ(only.size(), 3u);
  EXPECT_FALSE(only[2]);
}

TEST_F(CaptionNamesTest, LocaleNamesAreTheUsersAndCapitalisedPerWord) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("fr", "FR"), status);
  CaptionNames names({audio(1, "de")}, 1, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(names.name(audio(1, "de")), "Allemand");
  EXPECT_EQ(localeLanguageName("zz"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player::brand
