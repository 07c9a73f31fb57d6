// The custom captions plan over fixed tracks and a fixed language namer: the rows and checks of the
// three sections from each kind of current choice, the main track left out of the second line, the
// ordering (by code, label, index; commentary left out), each language listed once, and what "Show"
// applies.
#include "player/screen/custom_captions.h"

#include <map>

#include <gtest/gtest.h>

#include "player/screen/tests/screen_test_support.h"

namespace tamsel::player::screen {
namespace {

using engine::CaptionLanguage;

std::optional<std::string> englishNames(const std::string& code) {
  static const std::map<std::string, std::string> known{{"en", "English"}, {"fr", "French"}, {"de", "German"}};
  const auto found = known.find(code);
  return found == known.end() ? std::nullopt : std::optional(found->second);
}

using testing::audio;

struct Plan {
  std::vector<StreamInfo> tracks;
  std::optional<int> playing = 1;
  CustomCaptionsPlan make(const std::optional<CaptionChoice>& current = std::nullopt) const {
    brand::CaptionNames captionNames(tracks, playing, {}, std::nullopt, std::nullopt, englishNames);
    CustomCaptionsPlan plan(captionNames, tracks, playing, {CaptionLanguage{"German"}, CaptionLanguage{"English"}});
    plan.adopt(current);
    return plan;
  }
};

std::vector<std::string> checked(const CustomCaptionsPlan& plan) {
  std::vector<std::string> out;
  for (const auto& section : plan.sections())
    for (const auto& row : section.rows)
      if (row.selected) out.push_back(section.header + ": " + row.title);
  return out;
}

const Plan threeTracks{{audio(2, "fra"), audio(1, "eng"), audio(3, "fra"), [] {
                          auto commentary = audio(4, "eng");
                          commentary.isCommentary = true;
                          return commentary;
                        }()}};

TEST(CustomCaptionsPlanTest, RowsAndChecksFollowTheCurrentChoice) {
  const std::string english = "English \u2014 from the English track", french = "French \u2014 from the French track";
  auto plan = threeTracks.make();
  const auto sections = plan.sections();
  ASSERT_EQ(sections.size(), 3U);
  std::vector<std::string> main;
  for (const auto& row : sections[0].rows) main.push_back(row.title);
  // By code, then label, then stream index; commentary on neither line.
  EXPECT_EQ(main, (std::vector<std::string>{english + " (playing)", french, french}));
  EXPECT_EQ(sections[1].rows.size(), 1U + 2 + 2);  // None, the two French tracks, two preferred languages
  EXPECT_EQ(sections[1].rows[3].title, "English \u2014 machine translation");  // preferred, by name
  EXPECT_EQ(sections[1].rows[4].title, "German \u2014 machine translation");
  EXPECT_EQ(sections[2].rows.size(), CaptionLanguage::supported.size() - 2);  // each language once
  EXPECT_EQ(checked(plan), (std::vector<std::string>{"Main line: " + english + " (playing)", "Second line: None"}));

  plan = threeTracks.make(CaptionChoice{CaptionChoice::Dub{2, "fr"}});
  EXPECT_EQ(checked(plan), (std::vector<std::string>{"Main line: " + french, "Second line: None"}));
  plan = threeTracks.make(CaptionChoice{CaptionChoice::Translation{CaptionLanguage{"German"}, true}});
  EXPECT_EQ(checked(plan)[1], "Second line: German \u2014 machine translation");
  plan = threeTracks.make(CaptionChoice{CaptionChoice::Translation{CaptionLanguage{"Korean"}, false}});
  EXPECT_EQ(checked(plan)[1], "Machine translation into: Korean");
  plan = threeTracks.make(CaptionChoice{CaptionChoice::Layered{CaptionTrackRef{3, "fr"},
                                                                {CaptionSecondary::Track{CaptionTrackRef{1, "en"}}}}});
  EXPECT_EQ(plan.primary(), 3);
  EXPECT_EQ(checked(plan), (std::vector<std::string>{"Main line: " + french, "Second line: " + english}));
}

TEST(CustomCaptionsPlanTest, PicksChangeOneLineAndShowAppliesALayeredChoice) {
  auto plan = threeTracks.make();
  EXPECT_EQ(plan.choice(), (CaptionChoice{CaptionChoice::Layered{}}));  // always layered
  auto rows = plan.sections();
  rows[1].rows[2].pick(plan);  // the second French track (index 3) on the second line
  EXPECT_EQ(plan.second(), (CaptionSecondary{CaptionSecondary::Track{CaptionTrackRef{3, "fr"}}}));
  rows[0].rows[2].pick(plan);  // then track 3 as the main line: it leaves the second line's rows
  EXPECT_EQ(plan.primary(), 3);
  EXPECT_EQ(plan.second(), (CaptionSecondary{CaptionSecondary::Track{CaptionTrackRef{3, "fr"}}}));  // kept
  const auto sections = plan.sections();  // a range-for over a temporary's member outlives the temporary
  for (const auto& row : sections[1].rows) EXPECT_EQ(row.selected, false) << row.title;
  EXPECT_EQ(plan.choice(), (CaptionChoice{CaptionChoice::Layered{CaptionTrackRef{3, "fr"}, plan.second()}}));
  plan.sections()[0].rows[0].pick(plan);  // the playing track: no reference
  plan.sections()[2].rows[0].pick(plan);
  const auto shown = plan.choice();
  const auto& layered = std::get<CaptionChoice::Layered>(shown.value);
  EXPECT_EQ(layered.primary, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<CaptionSecondary::Translation>(layered.secondary.value));
}

TEST(CustomCaptionsPlanTest, NoTracksLeaveTheSecondLineAndTheTranslations) {
  Plan none{{}, std::nullopt};
  auto plan = none.make();
  const auto sections = plan.sections();
  EXPECT_TRUE(sections[0].rows.empty());
  EXPECT_EQ(sections[1].rows.size(), 3U);  // None and the two preferred languages
  sections[1].rows[1].pick(plan);
  EXPECT_EQ(plan.choice(), (CaptionChoice{CaptionChoice::Layered{
                               std::nullopt, {CaptionSecondary::Translation{CaptionLanguage{"English"}}}}}));
}

}  // namespace
}  // namespace tamsel::player::screen

#include "player/screen/audio_subtitles_panel.h"

namespace tamsel::player::screen {
namespace {

TEST(SubtitleTrackOrderTest, ByLanguageTitleAndCodecWithoutCaseOrAccentsThenIndex) {
  auto track = [](int index, std::optional<std::string> language, std::optional<std::string> title, std::string codec) {
    return StreamInfo{.index = index, .kind = StreamInfo::Kind::subtitle, .codec = std::move(codec),
                      .language = std::move(language), .title = std::move(title)};
  };
  const auto ordered = subtitleTrackOrder({track(5, "fra", "Forcé", "srt"), track(2, " FRA", "force", "SRT"),
                                           track(3, "eng", std::nullopt, "srt"), track(4, std::nullopt, "Z", "vtt"),
                                           track(1, "fra", "Complet", "srt")});
  std::vector<int> order;
  for (const auto& t : ordered) order.push_back(t.index);
  // No language first; "Forcé" and "force" differ only in case and accent: stream order.
  EXPECT_EQ(order, (std::vector<int>{4, 3, 1, 2, 5}));
}

}  // namespace
}  // namespace tamsel::player::screen
