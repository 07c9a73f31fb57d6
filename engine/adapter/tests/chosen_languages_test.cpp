#include "engine/adapter/chosen_languages.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/testing/temp_folder.h"

namespace tamsel::engine::adapter {
namespace {

TEST(ChosenLanguages, SeededKeepsKnownLanguagesOnceInOrder) {
  const std::vector<std::string> preferred = {"de_CH", "en-GB", "tlh", "de", "fil", "zh-Hant-TW"};
  EXPECT_EQ(ChosenLanguages::seeded(preferred), (std::vector<std::string>{"German", "English", "Filipino", "Chinese"}));
  EXPECT_TRUE(ChosenLanguages::seeded({}).empty());
}

TEST(ChosenLanguages, SystemPreferredReadsLanguageThenTheLocaleVariables) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> preferred;
  };
  const std::vector<Case> cases = {
      {{{"LANGUAGE", "fr_CA:en_US:C"}, {"LANG", "de_DE.UTF-8"}}, {"fr", "en"}},
      {{{"LANGUAGE", ""}, {"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"pt"}},
      {{{"LC_ALL", "nl_NL"}, {"LC_MESSAGES", "pt_BR"}}, {"nl"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    auto read = [&](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(ChosenLanguages::systemPreferred(read), c.preferred);
  }
}

TEST(ChosenLanguages, SeedingWritesOnceAndLoadDropsEmptyNames) {
  platform::testing::TempFolder folder{"chosen-languages"};
  platform::ManualClock clock;
  auto suite = *platform::UserDefaults::openIn(folder.path(), "group.test", clock);
  EXPECT_EQ(ChosenLanguages::seedIfUnset(nullptr, std::vector<std::string>{"en"}), std::nullopt);
  EXPECT_EQ(ChosenLanguages::seedIfUnset(suite.get(), std::vector<std::string>{"en_US", "tlh", "fr"}),
            "LANGUAGE: chosen languages seeded from the system (en_US, tlh, fr): English, French");
  EXPECT_EQ(ChosenLanguages::load(suite.get()), (std::vector<std::string>{"English", "French"}));
  EXPECT_EQ(ChosenLanguages::seedIfUnset(suite.get(), std::vector<std::string>{"de"}), std::nullopt);

  suite->removeObject(ChosenLanguages::key);
  EXPECT_EQ(ChosenLanguages::seedIfUnset(suite.get(), std::vector<std::string>{"tlh"}),
            "LANGUAGE: chosen languages seeded from the system (tlh): none the model knows, so no language is named to it");
  EXPECT_TRUE(ChosenLanguages::load(suite.get()).empty());
  ASSERT_TRUE(suite->set(std::vector<std::string>{"", "German", ""}, ChosenLanguages::key));
  EXPECT_EQ(ChosenLanguages::load(suite.get()), (std::vector<std::string>{"German"}));
  EXPECT_TRUE(ChosenLanguages::load(nullptr).empty());
}

}  // namespace
}  // namespace tamsel::engine::adapter
