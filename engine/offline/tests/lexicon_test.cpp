#include "engine/offline/lexicon.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

std::filesystem::path write(const std::filesystem::path& folder, const std::string& text) {
  const auto path = folder / "cmudict.dict";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(LexiconTest, ReadsTheDictionaryFormat) {
  platform::testing::TempFolder folder("lexicon");
  auto lexicon = Lexicon::load(write(folder.path(),
                                     ";;; a comment K AE T\n"
                                     "\n"
                                     "cat K AE1 T\n"
                                     "cat(2) K  AE2 T\n"  // variant, two spaces between phones
                                     "abc\n"               // no phones
                                     "Hello HH AH0 L OW1\n"
                                     "hello HH EH0 L OW1\n"
                                     "catalog K AE1 T AH0 L AO2 G\n"));
  ASSERT_TRUE(lexicon.has_value()) << lexicon.error().description();
  const auto& p = (*lexicon)->pronunciations();
  EXPECT_EQ(p.at("cat"), (std::vector<std::string>{"K AE T", "K AE T"}));
  EXPECT_FALSE(p.contains("cat(2)"));
  EXPECT_FALSE(p.contains("abc"));
  EXPECT_FALSE(p.contains(";;;"));
  EXPECT_EQ(p.at("Hello"), (std::vector<std::string>{"HH AH L OW"}));  // spellings keep their case
  EXPECT_EQ((*lexicon)->sortedPhones(),
            (std::vector<std::string>{"HH AH L OW", "HH EH L OW", "K AE T", "K AE T AH L AO G"}));
  EXPECT_EQ((*lexicon)->hasStrictLongerDescendant("cat"), true);  // K AE T … is catalog's start
  EXPECT_EQ((*lexicon)->hasStrictLongerDescendant("catalog"), false);
  EXPECT_EQ((*lexicon)->hasStrictLongerDescendant("HELLO"), std::nullopt);
}

TEST(LexiconTest, LoadFailures) {
  platform::testing::TempFolder folder("lexicon");
  auto missing = Lexicon::bundled({folder.path() / "cmudict.dict"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().description(), "cmudict.dict missing from bundle");
  EXPECT_EQ(missing.error().code(), 1);
  EXPECT_EQ(LexiconError::domain, "Lexicon");
  auto notText = Lexicon::load(write(folder.path(), "cat K AE T\n\xFF\xFE\n"));
  ASSERT_FALSE(notText.has_value());
  EXPECT_EQ(notText.error().kind, LexiconError::Kind::notUTF8);
  auto folderAsFile = Lexicon::load(folder.path());
  ASSERT_FALSE(folderAsFile.has_value());
  EXPECT_EQ(folderAsFile.error().kind, LexiconError::Kind::read);
  // The first candidate that exists wins.
  write(folder.path(), "cat K AE T\n");
  auto found = Lexicon::bundled({folder.path() / "absent.dict", folder.path() / "cmudict.dict"});
  ASSERT_TRUE(found.has_value());
}

TEST(LexiconTest, Normalize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello,", "hello"},
      {"Don\xE2\x80\x99t", "don't"},
      {"rock'n'roll", "rock'n'roll"},
      {"24/7", ""},
      {"  Mid-Sentence. ", "midsentence"},
      {"ÉCOLE", "école"},
      {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},  // a combining accent stays with its letter
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(Lexicon::normalize(word), want) << word;
}

// The dictionary the engine ships: Debian's copy (pocketsphinx-en-us, installed by scripts/setup).
TEST(LexiconTest, DebianDictionary) {
  if (!std::filesystem::exists(Lexicon::debianDictionary)) GTEST_SKIP() << "pocketsphinx-en-us is not installed";
  auto lexicon = Lexicon::bundled({std::filesystem::path(Lexicon::debianDictionary)});
  ASSERT_TRUE(lexicon.has_value()) << lexicon.error().description();
  const Lexicon& cmu = **lexicon;
  EXPECT_GT(cmu.pronunciations().size(), 120000u);
  EXPECT_EQ(cmu.hasStrictLongerDescendant("cat"), true);  // K AE T S (cats)
  EXPECT_EQ(cmu.hasStrictLongerDescendant(Lexicon::normalize("Hello,")).has_value(), true);
  EXPECT_EQ(cmu.hasStrictLongerDescendant("Hello"), std::nullopt);  // the file spells in lower case
  EXPECT_EQ(cmu.hasStrictLongerDescendant("qzxvkj"), std::nullopt);
  EXPECT_EQ(cmu.hasStrictLongerDescendant(Lexicon::normalize("24/7")), std::nullopt);
  EXPECT_TRUE(cmu.pronunciations().contains("don't"));
  // Variant lines add to their base spelling.
  EXPECT_GE(cmu.pronunciations().at("a").size(), 2u);
  // No pronunciation continues "strengths" (S T R EH NG K TH S).
  EXPECT_EQ(cmu.hasStrictLongerDescendant("strengths"), false);
}

}  // namespace
}  // namespace tamsel::engine
