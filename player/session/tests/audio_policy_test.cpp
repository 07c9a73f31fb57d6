#include "player/session/audio_policy.h"

#include <gtest/gtest.h>

namespace tamsel::player {
namespace {

using AudioPolicy::Pick;
using Strings = std::optional<std::vector<std::string>>;

AudioCandidate track(int index, std::optional<std::string> language, std::optional<std::string> title = {}) {
  return AudioCandidate{.index = index, .language = std::move(language), .title = std::move(title)};
}

TEST(AudioPolicyTest, Normalize) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {" EN-us ", "en"}, {"ger", "de"},        {"deu", "de"},   {"eng", "en"},      {"pt_BR", "pt"},
      {"English", "en"}, {"french", "fr"},     {"fre", "fr"},   {"-_ja", "ja"},     {"zz", "zz"},
      {"QQ", "qq"},      {"", std::nullopt},   {"  ", std::nullopt}, {"UND", std::nullopt},
      {"mul", std::nullopt}, {"zxx", std::nullopt}};
  for (const auto& [tag, code] : cases) EXPECT_EQ(AudioPolicy::normalize(tag), code) << "'" << tag << "'";
}

TEST(AudioPolicyTest, Same) {
  EXPECT_FALSE(AudioPolicy::same(std::nullopt, "en"));
  EXPECT_TRUE(AudioPolicy::same("en-GB", "eng"));
  EXPECT_FALSE(AudioPolicy::same("und", "und"));
  EXPECT_FALSE(AudioPolicy::same("fr", "en"));
}

TEST(AudioPolicyTest, TitleWords) {
  const std::tuple<std::optional<std::string>, std::span<const std::string_view>, bool> cases[] = {
      {"Director's Commentary", AudioPolicy::commentaryWords, true},
      {"Commentary2", AudioPolicy::commentaryWords, true},
      {"English AD", AudioPolicy::descriptionWords, true},
      {"Audio-Description", AudioPolicy::descriptionWords, true},
      {"AUDIODESCRIPCIÓN", AudioPolicy::descriptionWords, true},
      {"Deutsch (Hörfilm)", AudioPolicy::descriptionWords, true},
      {"Radio", AudioPolicy::descriptionWords, false},
      {"Bad", AudioPolicy::descriptionWords, false},
      {"V.O. English", AudioPolicy::originalWords, true},
      {"VO.", AudioPolicy::originalWords, false},  // "." joins the token
      {"French_VF", AudioPolicy::dubWords, true},
      {std::nullopt, AudioPolicy::commentaryWords, false},
  };
  for (const auto& [title, words, expected] : cases) {
    EXPECT_EQ(AudioPolicy::has(title, words), expected) << title.value_or("(none)");
  }
}

TEST(AudioPolicyTest, LikelyLanguageOfACountry) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"United Kingdom", "en"}, {"uk", "en"},     {"USA", "en"},          {"South Korea", "ko"},
      {"france", "fr"},         {"Japan", "ja"},  {"Germany", "de"},      {"Atlantis", std::nullopt},
      {" France", std::nullopt}};  // not trimmed
  for (const auto& [country, language] : cases) EXPECT_EQ(AudioPolicy::likelyLanguage(country), language) << country;
}

TEST(AudioPolicyTest, CandidatesFromServerStreams) {
  JellyfinMediaStream audio{.index = 3, .type = "Audio", .language = "eng", .displayTitle = "English AAC",
                            .isDefault = true, .isOriginal = true};
  EXPECT_EQ(AudioCandidate::fromStream(audio),
            (AudioCandidate{.index = 3, .language = "eng", .title = "English AAC", .isOriginal = true, .isDefault = true}));

  auto lower = audio;
  lower.type = "audio";
  auto external = audio;
  external.isExternal = true;
  auto unnumbered = audio;
  unnumbered.index.reset();
  for (const auto& stream : {lower, external, unnumbered}) EXPECT_EQ(AudioCandidate::fromStream(stream), std::nullopt);

  auto described = audio;
  described.title = "English Audio Description";
  const auto candidate = AudioCandidate::fromStream(described);
  ASSERT_TRUE(candidate);
  EXPECT_TRUE(candidate->isDescription && candidate->isCommentary);
  EXPECT_EQ(AudioPolicy::pick({&*candidate, 1}, {}, AudioPreference::original, {}, {}, {}, 7, {}),
            (Pick{7, "server default (no usable track)"}));

  const StreamInfo info{.index = 2, .kind = StreamInfo::Kind::audio, .language = "fre", .title = "VF",
                        .isDub = true, .isCommentary = true, .isAudioDescription = true};
  EXPECT_EQ(AudioCandidate::fromInfo(info), (AudioCandidate{.index = 2, .language = "fre", .title = "VF", .isDub = true,
                                                            .isDescription = true, .isCommentary = true}));
}

TEST(AudioPolicyTest, Original) {
  struct Case {
    std::vector<AudioCandidate> candidates;
    std::optional<std::string> known;
    std::optional<std::string> originalLanguage;
    Strings locations;
    std::optional<Pick> expected;
  };
  auto flagged = track(1, "ger");
  flagged.isOriginal = true;
  const Case cases[] = {
      {{track(0, "eng"), track(1, "jpn", "Japanese dub")}, "ja", {}, {}, Pick{1, "TMDB original_language ja"}},
      {{track(0, "jpn", "Japanese dub"), track(1, "ja")}, "ja", {}, {}, Pick{1, "TMDB original_language ja"}},
      {{track(0, "eng"), flagged}, {}, {}, {}, Pick{1, "flagged original"}},
      {{track(0, "eng"), track(1, "fre", "VO")}, {}, {}, {}, Pick{1, "titled original (VO)"}},
      {{track(0, "eng"), track(1, "fre")}, {}, "French", {}, Pick{1, "server OriginalLanguage fr"}},
      {{track(0, "fre"), track(1, "eng")}, {}, {}, Strings{{"United Kingdom", "France"}},
       Pick{1, "production country United Kingdom → en"}},
      {{track(0, "fre"), track(1, "eng")}, {}, {}, Strings{{"Atlantis", "France"}}, std::nullopt},
      {{track(0, "fre", "VF"), track(1, "eng")}, {}, {}, {}, Pick{1, "the only undubbed language"}},
      {{track(0, "fre", "VF"), track(1, "eng"), track(2, "en-US")}, {}, {}, {}, Pick{1, "the only undubbed language"}},
      {{track(0, "fre", "VF"), track(1, "eng"), track(2, "ger")}, {}, {}, {}, std::nullopt},
      {{track(0, "fre"), track(1, "eng")}, {}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioPolicy::original(c.candidates, c.known, c.originalLanguage, c.locations), c.expected)
        << (c.expected ? c.expected->reason : "nothing");
  }
}

TEST(AudioPolicyTest, Pick) {
  struct Case {
    std::vector<AudioCandidate> candidates;
    std::optional<std::string> remembered;
    AudioPreference preference;
    std::vector<std::string> mine;
    std::optional<int> fallback;
    std::optional<Pick> expected;
  };
  auto commentary = track(0, "eng", "Commentary");
  commentary.isCommentary = true;
  auto flagged = track(0, "eng");
  flagged.isOriginal = true;
  auto containerDefault = track(2, "ger");
  containerDefault.isDefault = true;
  const auto original = AudioPreference::original;
  const auto mine = AudioPreference::myLanguages;
  const Case cases[] = {
      {{commentary, commentary}, {}, original, {}, 2, Pick{2, "server default (no usable track)"}},
      {{commentary}, {}, original, {}, {}, std::nullopt},
      {{track(0, "eng"), track(1, "fre")}, "fr", original, {}, {}, Pick{1, "remembered fr"}},
      {{track(0, "eng"), track(1, "ger")}, {}, mine, {"de", "en"}, {}, Pick{1, "my language de"}},
      {{flagged, track(1, "ger")}, {}, mine, {"it"}, {}, Pick{0, "none of my languages; flagged original"}},
      {{commentary, track(1, "eng")}, "en", original, {}, 0, Pick{1, "remembered en"}},
      {{track(0, "eng"), track(1, "fre")}, "it", original, {}, 1, Pick{1, "server default"}},
      {{track(0, "eng"), track(1, "fre"), containerDefault}, {}, original, {}, 9, Pick{2, "container default"}},
      {{track(0, "eng"), track(1, "fre")}, {}, mine, {"it"}, {}, Pick{0, "container default"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioPolicy::pick(c.candidates, c.remembered, c.preference, c.mine, {}, {}, c.fallback, {}), c.expected)
        << (c.expected ? c.expected->reason : "nothing");
  }
}

TEST(AudioPolicyTest, PreferenceRawTexts) {
  EXPECT_EQ(parseAudioPreference("myLanguages"), AudioPreference::myLanguages);
  EXPECT_EQ(parseAudioPreference("MyLanguages"), std::nullopt);
  EXPECT_EQ(name(AudioPreference::original), "original");
}

}  // namespace
}  // namespace tamsel::player
