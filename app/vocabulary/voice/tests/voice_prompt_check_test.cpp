// The voice sample's prompt check: normalised words, the alignment's counts against the prompt,
// the sentences heard well enough, the error line and the words lit while the take plays.
#include <gtest/gtest.h>

#include <sstream>

#include "app/vocabulary/voice/voice_prompt_check.h"

namespace tamsel::app::vocabulary {
namespace {

// The prompt read back word by word, one second apart, less the words at `skipped`, plus `extra`.
std::vector<TimedHeardWord> reading(std::set<int> skipped = {}, std::vector<std::string> extra = {}) {
  std::vector<TimedHeardWord> heard;
  int index = 0;
  for (const auto& sentence : voiceSamplePrompt().sentences) {
    std::istringstream words(sentence);
    for (std::string word; words >> word; ++index)
      if (!skipped.contains(index)) heard.push_back({word, static_cast<double>(index)});
  }
  for (auto& word : extra) heard.push_back({std::move(word), 99});
  return heard;
}

TEST(VoicePromptCheckTest, WordsAreNormalisedAlike) {
  const auto words = promptWords(voiceSamplePrompt());
  ASSERT_EQ(words.size(), 41u);
  EXPECT_EQ(sentenceWordCounts(voiceSamplePrompt()), (std::vector<int>{8, 8, 9, 9, 7}));
  EXPECT_EQ(words[7], "planks");
  EXPECT_EQ(words[16], "its");
  for (const auto& [raw, normal] : std::vector<std::pair<std::string, std::string>>{
           {"It's", "its"}, {"planks.", "planks"}, {"ÉTÉ", "été"}, {"42nd!", "42nd"}, {"—", ""}})
    EXPECT_EQ(normalizedWord(raw), normal) << raw;
  VoicePrompt spaced{.version = 2, .sentences = {"a  b", "- c"}};
  EXPECT_EQ(promptWords(spaced), (std::vector<std::string>{"a", "b", "", "c"}));  // an empty word still counts
}

TEST(VoicePromptCheckTest, AlignmentSentencesAndTheErrorLine) {
  const auto prompt = voiceSamplePrompt();
  const auto words = promptWords(prompt);
  struct Case {
    const char* what;
    std::vector<TimedHeardWord> heard;
    int covered;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"all read", reading(), 5, "WER 0% (0 of 41 words differ)"},
      {"6 of 8 in the first", reading({0, 1}), 5, "WER 5% (2 of 41 words differ)"},
      {"5 of 8 in the first", reading({0, 1, 2}), 4, "WER 7% (3 of 41 words differ)"},
      {"7 of 9 in the third", reading({16, 17}), 5, "WER 5% (2 of 41 words differ)"},
      {"6 of 9 in the third", reading({16, 17, 18}), 4, "WER 7% (3 of 41 words differ)"},
      {"5 of 7 in the last", reading({34, 35}), 4, "WER 5% (2 of 41 words differ)"},
      {"extra words", reading({}, {"um", "uh", "well"}), 5, "WER 7% (3 of 41 words differ, 3 extra)"},
      {"nothing heard", {}, 0, "WER 100% (41 of 41 words differ)"},
      {"only punctuation heard", {{"...", 1}}, 0, "WER 100% (41 of 41 words differ)"},
  };
  for (const auto& c : cases) {
    const auto alignment = align(words, c.heard);
    EXPECT_EQ(coveredSentences(prompt, alignment), c.covered) << c.what;
    EXPECT_EQ(wordErrorLine(alignment), c.line) << c.what;
  }
  const auto substituted = align(words, [] {
    auto heard = reading();
    heard[3].word = "slide";
    return heard;
  }());
  EXPECT_EQ(substituted.substitutions, 1);
  EXPECT_EQ(substituted.missed, (std::set<int>{3}));
  EXPECT_EQ(substituted.times.size(), 40u);
  EXPECT_EQ(substituted.times.at(4), 4.0);
  EXPECT_EQ(align(words, {}).deletions, 41);
  EXPECT_EQ(wordErrorLine(align({}, {})), "WER 0% (0 of 0 words differ)");
}

TEST(VoicePromptCheckTest, WordsLightUpInOrderAsPlaybackPassesThem) {
  const auto alignment = align(promptWords(voiceSamplePrompt()), reading({2}));
  EXPECT_EQ(litPromptWords(alignment, 3.5), (std::set<int>{0, 1, 2, 3}));  // the missed word 2 is lit too
  EXPECT_TRUE(litPromptWords(alignment, -1).empty());
  EXPECT_EQ(litPromptWords(alignment, std::nullopt).size(), 41u);  // not playing: up to the last match
  EXPECT_TRUE(litPromptWords(align(promptWords(voiceSamplePrompt()), {}), 10).empty());
}

}  // namespace
}  // namespace tamsel::app::vocabulary
