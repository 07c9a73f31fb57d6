#include "app/settings/language_catalog.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tamsel::app {
namespace {

TEST(LanguageCatalogTest, LooksUpEnglishNamesAndMakesUpTheRest) {
  const LanguageInfo german{"DE", "Deutsch", "German"};
  struct Case {
    const char* value;
    LanguageInfo expected;
  };
  const Case cases[] = {
      {"german", german},
      {"GERMAN", german},
      {"DE", {"DE", "De", "DE"}},  // codes are not looked up
      {"EN", {"EN", "En", "EN"}},
      {"klingon", {"KLI", "Klingon", "klingon"}},
      {"", {"", "Default", ""}},
      {"Français", {"FRA", "Français", "Français"}},  // nor endonyms
      {"high valyrian", {"HIG", "High Valyrian", "high valyrian"}},
      {"e\xCC\x81tude", {"E\xCC\x81TU", "E\xCC\x81tude", "e\xCC\x81tude"}},  // three characters, not code points
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageCatalog::info(c.value), c.expected) << c.value;
}

TEST(LanguageCatalogTest, ThirtyDistinctEntriesIdentifiedByEnglishName) {
  auto all = LanguageCatalog::all();
  ASSERT_EQ(all.size(), 30u);
  std::unordered_set<LanguageInfo> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), 30u);
  for (const LanguageInfo& info : all) {
    EXPECT_EQ(info.id(), info.english);
    EXPECT_EQ(info.value(), info.english);
    EXPECT_EQ(LanguageCatalog::info(info.key()), info);
  }
  EXPECT_EQ(all[2].key(), "chinese");
  EXPECT_EQ(all[1].code, "yue");
}

}  // namespace
}  // namespace tamsel::app
