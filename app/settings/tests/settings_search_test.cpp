#include "app/settings/settings_search.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/settings/settings_layout.h"
#include "platform/testing/child_process.h"

namespace tamsel::app {
namespace {

using S = SettingsSectionID;
using Strings = std::vector<std::string>;

// A small fixed list: each query below is checked against the sections and items it shows.
std::vector<SettingsItem> searchItems() {
  return {
      SettingsItem("audio.microphones", S::audio, "Microphones", "Which input is used, in order"),
      SettingsItem("audio.echo", S::audio, "Echo cancellation", "Removes the sound of your speakers"),
      SettingsItem("audio.colour", S::audio, "Meter style", "The level meter's color"),
      SettingsItem("languages.chosen", S::languages, "Languages you speak", std::nullopt, {"langue"}),
      SettingsItem("dictation.key", S::dictation, "Dictation key", "Hold it to dictate"),
      SettingsItem("dictation.push", S::dictation, "Push-to-talk delay"),
      SettingsItem("help.not-typing", S::help, "Text does not appear", std::nullopt, {},
                   std::string("Check that the **microphone** works and the input method is on."))
          .onlyInSearch(),
      SettingsItem("help.licences", S::help, "Acknowledgements", "Open-source licenses of the libraries"),
      SettingsItem("startup.login", S::startup, "Open at login"),
      SettingsItem("storage.écran", S::storage, "Écran de veille", "Keeps the screen awake"),
  };
}

struct Shown {
  SettingsSectionID section;
  Strings items;
  bool operator==(const Shown&) const = default;
  friend void PrintTo(const Shown& shown, std::ostream* out) {
    *out << rawValue(shown.section) << ":";
    for (const auto& id : shown.items) *out << " " << id;
  }
};

std::vector<Shown> shown(std::string_view query) {
  SettingsLayout layout(searchItems(), query, {});
  std::vector<Shown> out;
  for (const auto& group : layout.groups) {
    Shown s{group.section, {}};
    for (const auto& item : group.items) s.items.push_back(item.id);
    out.push_back(s);
  }
  return out;
}

TEST(SettingsSearchTest, QueriesShowTheirSectionsAndItemsInRankOrder) {
  struct Case {
    const char* query;
    std::vector<Shown> expected;
  };
  const Case cases[] = {
      // Filler words dropped. The audio section's keywords "mic" and "microphone" find all its items
      // (tier 45) behind the title hit; the help answer's body is found through the synonym.
      {"how do I change the microphone",
       {{S::audio, {"audio.microphones", "audio.echo", "audio.colour"}}, {S::help, {"help.not-typing"}}}},
      {"mic", {{S::audio, {"audio.microphones", "audio.echo", "audio.colour"}}, {S::help, {"help.not-typing"}}}},
      // Plural "s" on both sides: "microphone" is a title token of "Microphones".
      {"microphones",
       {{S::audio, {"audio.microphones", "audio.echo", "audio.colour"}}, {S::help, {"help.not-typing"}}}},
      // British spelling reaches "color" in a detail (tier 20), "licence" reaches "licenses".
      {"colour", {{S::audio, {"audio.colour"}}}},
      {"licence", {{S::help, {"help.licences"}}}},
      // A prefix of a title token; accents and full-width letters are folded.
      {"echo canc", {{S::audio, {"audio.echo"}}}},
      {"ecran", {{S::storage, {"storage.écran"}}}},
      {"ＥＣＲＡＮ", {{S::storage, {"storage.écran"}}}},
      // Section keywords: every item of the section matches at tier 45, in bucket order.
      {"langue", {{S::languages, {"languages.chosen"}}}},
      {"hotkey", {{S::dictation, {"dictation.key", "dictation.push"}}}},
      // A title hit (dictation.key, 1100) outranks keyword hits; sections follow their best score.
      {"key", {{S::dictation, {"dictation.key", "dictation.push"}}}},
      {"dictate", {{S::dictation, {"dictation.key"}}}},
      // Two words, both needed; "talk" is no prefix of the token "push-to-talk".
      {"push delay", {{S::dictation, {"dictation.push"}}}},
      {"talk delay", {}},
      {"push login", {}},
      // Help mode searches only help material: the ordinary microphone setting is not found.
      {"? mic", {{S::help, {"help.not-typing"}}}},
      // Fewer than three letters: browse mode, search-only items stay away.
      {"mi",
       {{S::audio, {"audio.microphones", "audio.echo", "audio.colour"}},
        {S::languages, {"languages.chosen"}},
        {S::dictation, {"dictation.key", "dictation.push"}},
        {S::startup, {"startup.login"}},
        {S::storage, {"storage.écran"}},
        {S::help, {"help.licences"}}}},
      // Only filler words: they are searched ("open" prefixes "open-source" and "Open at login").
      {"open", {{S::startup, {"startup.login"}}, {S::help, {"help.licences"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.query), c.expected) << c.query;
}

TEST(SettingsSearchTest, ScoresFollowTiersAndThePhraseBonus) {
  std::vector<SettingsItem> items = {
      SettingsItem("help.mic", S::help, "Microphone access"),
      SettingsItem("audio.title", S::audio, "Delay talk"),
      SettingsItem("audio.phrase", S::audio, "Talk delay"),
      SettingsItem("audio.keyword", S::audio, "Something", std::nullopt, {"talkative", "delays"}),
      SettingsItem("audio.detail", S::audio, "Other", std::string("talk after a delay")),
      SettingsItem("audio.short", S::audio, "Other", std::string("ab cd")),
  };
  auto mic = SettingsSearch::scores("Mic", items);
  EXPECT_EQ(mic, (std::map<std::string, std::int64_t, std::less<>>{{"help.mic", 1160}, {"audio.keyword", 1045},
                                                                    {"audio.title", 1045}, {"audio.phrase", 1045},
                                                                    {"audio.detail", 1045}, {"audio.short", 1045}}));
  auto talk = SettingsSearch::scores("talk delay", items);
  EXPECT_EQ(talk.at("audio.phrase"), 2260);  // both title tokens, and the title begins with the phrase
  EXPECT_EQ(talk.at("audio.title"), 2200);   // other order: no bonus
  EXPECT_EQ(talk.at("audio.keyword"), 2090);
  EXPECT_EQ(talk.at("audio.detail"), 2040);
  // Two-letter words never match through the detail: "ab" finds nothing beyond the section keywords.
  EXPECT_FALSE(SettingsSearch::scores("ab zz", items).contains("audio.short"));
  // Three words need two.
  EXPECT_TRUE(SettingsSearch::scores("talk delay zebra", items).contains("audio.phrase"));
  EXPECT_TRUE(SettingsSearch::scores("", items).empty());
}

TEST(SettingsSearchTest, TokensWordsAndLetters) {
  EXPECT_EQ(SettingsSearch::tokens(""), Strings{});
  EXPECT_EQ(SettingsSearch::tokens("??"), Strings{});
  EXPECT_EQ(SettingsSearch::tokens("--"), Strings{});
  EXPECT_EQ(SettingsSearch::tokens("Push-to-talk"), Strings{"push-to-talk"});
  EXPECT_EQ(SettingsSearch::tokens("it's"), Strings{"it's"});
  EXPECT_EQ(SettingsSearch::tokens("Wi-Fi's ...mic..."), (Strings{"wi-fi's", "mic"}));
  // Spacing vowel signs stay in the word; the nonspacing virama is folded away.
  EXPECT_EQ(SettingsSearch::tokens("हिन्दी भाषा"), (Strings{"हिनदी", "भाषा"}));
  EXPECT_EQ(SettingsSearch::letterCount("?ab"), 2);
  EXPECT_EQ(SettingsSearch::letterCount("a b c"), 3);
  EXPECT_EQ(SettingsSearch::letterCount("!!!"), 0);
  EXPECT_EQ(SettingsSearch::words("how do I change the microphone"), Strings{"microphone"});
  EXPECT_EQ(SettingsSearch::words("the"), Strings{"the"});
  EXPECT_EQ(SettingsSearch::words("?mic"), Strings{"mic"});
}

// The fold against python3's unicodedata: NFKD, nonspacing marks dropped, full case folding.
TEST(SettingsSearchTest, FoldAgreesWithPython) {
  const Strings words = {"Écran", "ecran",   "ｍｉｃ",  "Straße",  "ΣΊΣΥΦΟΣ", "Čeština", "Tiếng Việt",
                         "ﬁle",   "Ⅻ",      "Łódź",    "İstanbul", "Français", "Ελληνικά", "हिन्दी",
                         "日本語", "한국어", "Ｆｕｌｌ－ｗｉｄｔｈ", "①②", "Ǆemal", "ẞ"};
  std::vector<std::string> argv = {TAMSEL_PYTHON, "-c",
                                   "import sys, unicodedata\n"
                                   "for w in sys.argv[1:]:\n"
                                   "  d = unicodedata.normalize('NFKD', w)\n"
                                   "  print(''.join(c for c in d if unicodedata.category(c) != 'Mn').casefold())\n"};
  argv.insert(argv.end(), words.begin(), words.end());
  auto python = platform::testing::runProgram(argv);
  ASSERT_EQ(python.status, 0);
  std::istringstream lines(python.output);
  for (const std::string& word : words) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(SettingsSearch::fold(word), expected) << word;
  }
  EXPECT_EQ(SettingsSearch::fold("Écran"), SettingsSearch::fold("ecran"));
  EXPECT_EQ(SettingsSearch::fold("ｍｉｃ"), "mic");
}

TEST(SettingsHighlightTest, HighlightsEveryOccurrenceOnTheSourceText) {
  using Range = SettingsHighlight::Highlighted::Range;
  EXPECT_EQ(SettingsHighlight::text("Microphone", {"mic"}).ranges, (std::vector<Range>{{0, 3}}));
  EXPECT_TRUE(SettingsHighlight::text("Microphone", {}).ranges.empty());
  EXPECT_TRUE(SettingsHighlight::text("Microphone", {""}).ranges.empty());
  // Accents, width and case: the ranges cover the source's bytes, combining marks included.
  const std::string decomposed = "E\xCC\x81" "cran ecran ＥＣＲＡＮ";  // E + combining acute
  auto found = SettingsHighlight::text(decomposed, {"écran"});
  EXPECT_EQ(found.ranges, (std::vector<Range>{{0, 7}, {8, 13}, {14, 29}}));
  // Two words: both styled where they overlap.
  EXPECT_EQ(SettingsHighlight::text("microphone", {"micro", "phone", "o"}).ranges,
            (std::vector<Range>{{0, 5}, {5, 10}, {4, 5}, {7, 8}}));
}

TEST(SettingsHighlightTest, SnippetStartsBeforeTheFirstOccurrence) {
  auto textWith = [](std::size_t at) {
    std::string text(100, 'x');
    text.replace(at, 4, "word");
    return text;
  };
  EXPECT_EQ(SettingsHighlight::snippet(textWith(25), {"word"}, 10), textWith(25));
  EXPECT_EQ(SettingsHighlight::snippet(textWith(31), {"", "WORD"}, 10), "…" + textWith(31).substr(21));
  EXPECT_EQ(SettingsHighlight::snippet(textWith(31), {"absent"}, 10), textWith(31));
  EXPECT_EQ(SettingsHighlight::snippet(textWith(31), {}, 10), textWith(31));
  // Characters, not bytes: twenty-nine "é" before the word, lead 5.
  std::string accented;
  for (int i = 0; i < 29; ++i) accented += "é";
  accented += "Word";
  EXPECT_EQ(SettingsHighlight::snippet(accented, {"word"}, 5), "…ééééé" "Word");
  // Width is not ignored here.
  EXPECT_EQ(SettingsHighlight::snippet(std::string(40, 'x') + "ｗｏｒｄ", {"word"}, 5), std::string(40, 'x') + "ｗｏｒｄ");
}

}  // namespace
}  // namespace tamsel::app
