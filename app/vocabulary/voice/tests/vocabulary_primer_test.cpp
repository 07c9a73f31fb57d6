// The dictation primer over a real vocabulary document and voice store: only the words of the
// session's languages, least dictated first, and nothing without a clip.
#include <gtest/gtest.h>

#include <cmath>

#include "app/vocabulary/voice/vocabulary_primer.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

using engine::ASRLanguage;
using engine::vocabulary::DictationVocabulary;
using engine::vocabulary::PersonalVocabulary;

TEST(VocabularyPrimer, TheSessionsLanguagesWordsLeastDictatedFirst) {
  platform::testing::TempFolder folder{"vocabulary-primer"};
  DictationVocabulary vocabulary({.container = folder.path(),
                                  .voiceRoot = folder.path() / "voice",
                                  .log = [](const std::string&) {},
                                  .now = [] { return engine::vocabulary::Date{}; }});
  VocabularyVoice store({.root = folder.path() / "voice"});
  const auto english = ASRLanguage::fromRawValue("english");
  ASSERT_TRUE(english);
  EXPECT_FALSE(vocabularyPrimer(vocabulary, store, std::span(&*english, 1)));  // no words yet

  vocabulary.add({"Kafka", "Sauerkraut", "Zig"});
  auto document = *PersonalVocabulary::load(*vocabulary.fileURL());
  for (auto& entry : document.entries) {
    if (entry.spelling == "Sauerkraut") entry.languages = std::vector<std::string>{"de"};
    if (entry.spelling == "Zig") entry.languages = std::vector<std::string>{"en-US"};
    if (entry.spelling == "Kafka") entry.dictated = std::map<std::string, std::int64_t>{{"here", 3}};
  }
  ASSERT_TRUE(document.save(*vocabulary.fileURL()));
  EXPECT_FALSE(vocabularyPrimer(vocabulary, store, std::span(&*english, 1)));  // no clips yet

  std::vector<float> tone(8000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  for (const std::string word : {"Kafka", "Sauerkraut", "Zig"}) {
    std::filesystem::create_directories(store.dir(word));
    ASSERT_TRUE(VocabularyVoice::writeWAV(tone, store.dir(word) / "take-a.wav"));
    ASSERT_TRUE(store.keep(word, {.id = "a", .file = "take-a.wav", .start = 0, .end = 8000}));
  }
  const auto primer = vocabularyPrimer(vocabulary, store, std::span(&*english, 1));
  ASSERT_TRUE(primer);
  const auto* history = std::get_if<engine::LivePrimer::History>(&primer->value);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->text, "Zig, Kafka.");
  EXPECT_FALSE(history->audio.empty());

  const auto any = vocabularyPrimer(vocabulary, store, {});
  ASSERT_TRUE(any);
  EXPECT_EQ(std::get<engine::LivePrimer::History>(any->value).text, "Sauerkraut, Zig, Kafka.");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
