// The chip policy on the worked titles: one English track, English and German tracks (German's
// chips first, six inline), a track without a code, a code outside the supported list, the folded
// order, and the "CHIPS" log line.
#include "player/captions/views/caption_chip_policy.h"

#include <gtest/gtest.h>

namespace tamsel::player::captions_views {
namespace {

using engine::CaptionLanguage;
using namespace CaptionChipPolicy;

std::vector<std::string> ids(const std::vector<CaptionChip>& chips) {
  std::vector<std::string> out;
  for (const auto& chip : chips) out.push_back(chip.id);
  return out;
}

const CaptionLanguage english{"English"}, french{"French"}, german{"German"};

TEST(CaptionChipPolicy, OneEnglishTrackGivesSixChipsAllInline) {
  const std::vector<AudioTrack> audio{{.index = 1, .name = "English", .code = "en", .isOriginal = true}};
  std::string line;
  const auto result = chips(audio, english, {french}, {french, german}, std::nullopt, [&](const std::string& l) { line = l; });
  EXPECT_EQ(ids(result.all), (std::vector<std::string>{"a1", "a1-cc", "a1-tde", "a1-tfr", "a1-dualde", "a1-dualfr"}));
  EXPECT_EQ(result.inlineChips, result.all);
  EXPECT_EQ(result.all[0].captions, std::nullopt);
  EXPECT_FALSE(result.all[0].showsIcon());
  EXPECT_EQ(result.all[1].captions, CaptionChoice{CaptionChoice::Source{}});
  EXPECT_TRUE(result.all[1].subtitleCodes().empty());
  EXPECT_TRUE(result.all[1].showsIcon());
  EXPECT_EQ(result.all[3].captions, (CaptionChoice{CaptionChoice::Translation{french, false}}));
  const CaptionChip& dual = result.all[5];
  EXPECT_EQ(dual.subtitles, (std::vector{english, french}));
  EXPECT_EQ(dual.captions, (CaptionChoice{CaptionChoice::Layered{std::nullopt, {CaptionSecondary::Translation{french}}}}));
  EXPECT_EQ(dual.subtitleCodes(), (std::vector<std::string>{"EN", "FR"}));
  EXPECT_EQ(line, "CHIPS audio en* subLang en recent [fr] \u2192 inline [English | English | English | English | English | "
                  "English] (6 in More)");
}

TEST(CaptionChipPolicy, GroupsTracksByFoldedCodeAndShowsTheFirstSixInline) {
  const std::vector<AudioTrack> audio{{.index = 1, .name = "English", .code = "en", .isOriginal = true},
                                      {.index = 2, .name = "Deutsch", .code = "de"}};
  const auto result = chips(audio, english, {}, {french, german}, std::pair{1, std::optional<CaptionChoice>{}});
  EXPECT_EQ(ids(result.all), (std::vector<std::string>{"a2", "a2-cc", "a2-ten", "a2-tfr", "a2-dualen", "a2-dualfr",
                                                       "a1", "a1-cc", "a1-tde", "a1-tfr", "a1-dualde", "a1-dualfr"}));
  EXPECT_EQ(ids(result.inlineChips), (std::vector<std::string>{"a2", "a2-cc", "a2-ten", "a2-tfr", "a2-dualen", "a2-dualfr"}));
  // `current` and `recent` change nothing.
  const auto other = chips(audio, english, {german, french}, {french, german}, std::nullopt);
  EXPECT_EQ(other.all, result.all);
  // Seven chips: six inline.
  const auto seven = chips({{.index = 4, .name = "English", .code = "en"}}, english, {}, {french, german, CaptionLanguage{"Spanish"}},
                           std::nullopt);
  EXPECT_EQ(seven.all.size(), 8u);
  EXPECT_EQ(seven.inlineChips.size(), 6u);
}

TEST(CaptionChipPolicy, TracksWithoutOrWithUnknownCodes) {
  // No code: the plain chip and one translation per caption language; a target equal to the
  // preferred language leaves one language.
  const auto uncoded = chips({{.index = 3, .name = "Track 3"}}, french, {}, {french}, std::nullopt);
  EXPECT_EQ(ids(uncoded.all), (std::vector<std::string>{"a3", "a3-tfr"}));
  EXPECT_EQ(uncoded.all[1].captions, (CaptionChoice{CaptionChoice::Translation{french, false}}));
  EXPECT_EQ(uncoded.all[1].subtitleCodes(), (std::vector<std::string>{"FR"}));
  // A code outside the supported list names its language by itself.
  EXPECT_EQ(nameFor("tlh"), "tlh");
  EXPECT_EQ(nameFor("de"), "German");
  const auto klingon = chips({{.index = 5, .name = "Tlh", .code = "tlh"}}, english, {}, {}, std::nullopt);
  EXPECT_EQ(klingon.all[1].subtitles, (std::vector{CaptionLanguage{"tlh"}}));
  EXPECT_EQ(klingon.all[1].captions, CaptionChoice{CaptionChoice::Source{}});  // "tlh" lowercased is the code
  // No audio: empty lists and still a log line.
  std::string line;
  const auto none = chips({}, english, {}, {}, std::nullopt, [&](const std::string& l) { line = l; });
  EXPECT_TRUE(none.all.empty());
  EXPECT_EQ(line, "CHIPS audio  subLang en recent [] \u2192 inline [] (0 in More)");
}

TEST(CaptionChipPolicy, FoldsCaseDiacriticsAndBlanksAndKeepsIndexOrderOnTies) {
  EXPECT_EQ(folded("  Éire\n"), folded("eire"));
  const auto result = chips({{.index = 9, .name = "Éire"}, {.index = 2, .name = "eire"}, {.index = 4, .name = "Zulu"},
                             {.index = 1, .name = "alpha"}},
                            english, {}, {}, std::nullopt);
  std::vector<int> order;
  for (const auto& chip : result.all)
    if (chip.id == "a" + std::to_string(chip.audio)) order.push_back(chip.audio);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 9, 4}));
}

}  // namespace
}  // namespace tamsel::player::captions_views
