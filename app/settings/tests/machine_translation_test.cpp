#include "app/settings/machine_translation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;

struct MachineTranslationTest : ::testing::Test {
  platform::testing::TempFolder temp{"machine-translation"};
  fs::path main = temp.path() / "main";
  fs::path library = temp.path() / "library";
  void SetUp() override {
    fs::create_directory(main);
    fs::create_directory(library);
  }
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  std::set<std::string> keys(std::string_view language) { return MachineTranslation::machineKeys(language, {main, library}); }
};

TEST_F(MachineTranslationTest, StatusFilesNameTheMachineTranslatedKeys) {
  write(main / "Localizable.status.json", R"({"version": 1, "machine": {"pt": ["a", "b"], "de-AT": ["c"], "fr": []}, "extra": 0})");
  write(library / "Player.status.json", R"({"version": 2, "machine": {"pt": ["b", "d"]}})");
  // Not status files, or not decodable as one: ignored whole.
  write(main / "status.json", R"({"version": 1, "machine": {"fr": ["x"]}})");
  write(main / "Localizable.status.json.bak", R"({"version": 1, "machine": {"fr": ["x"]}})");
  write(main / "NoVersion.status.json", R"({"machine": {"fr": ["x"], "pt": ["x"]}})");
  write(main / "Broken.status.json", R"({"version": 1, "machine": )");
  write(main / "Numbers.status.json", R"({"version": 1, "machine": {"fr": ["x"], "es": [1]}})");
  fs::create_directory(main / "Sub.status.json");

  struct Case {
    const char* language;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"pt", {"a", "b", "d"}},       // two bundles, "b" once
      {"pt-BR", {"a", "b", "d"}},    // the base language's keys count too
      {"pt_PT", {"a", "b", "d"}},
      {"de", {}},                    // a regional list does not count for the base
      {"de-AT", {"c"}},
      {"fr", {}},                    // listed, but empty
      {"es", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.language), c.expected) << c.language;
  EXPECT_TRUE(MachineTranslation::machineKeys("pt", {temp.path() / "missing"}).empty());

  MachineTranslation active({.bundles = {main}, .currentLanguage = "pt-BR", .bundle = nullptr, .reportAddress = "x@y"});
  EXPECT_TRUE(active.isActive());
  MachineTranslation german({.bundles = {main}, .currentLanguage = "de", .bundle = nullptr, .reportAddress = "x@y"});
  EXPECT_FALSE(german.isActive());
  german.addBundle(library);
  german.addBundle(library);
  EXPECT_EQ(german.bundles().size(), 2u);
}

TEST(MachineTranslationLanguageTest, TheMessageLocaleNamesTheLanguage) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    Environment environment;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "en"},
      {{{"LANG", "C.UTF-8"}}, "en"},
      {{{"LANG", "de_DE.UTF-8"}}, "de-DE"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, "fr-FR"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "sv_SE@euro"}}, "sv-SE"},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "pt_BR:pt:en"}}, "pt-BR"},
      {{{"LANGUAGE", ""}, {"LANG", "POSIX"}}, "en"},
  };
  for (const Case& c : cases) {
    auto read = [&](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(MachineTranslation::messageLanguage(read), c.expected);
  }
}

TEST(MachineTranslationReportTest, TheReportLinkIsAPrefilledMail) {
  const common::BundleInfo info({{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "345"}});
  MachineTranslation german({.bundles = {}, .currentLanguage = "de", .bundle = &info, .reportAddress = "support@tamsel.org"});
  EXPECT_EQ(german.reportURL("Tamsel Player"),
            "mailto:support@tamsel.org?subject=Translation%20problem%20%28de%2C%20Tamsel%20Player%29"
            "&body=Language%3A%20de%0AApp%3A%20Tamsel%20Player%202.1%20%28345%29%0A%0A"
            "What%20is%20wrong%2C%20and%20what%20it%20should%20say%3A%0A");
  // The given texts come in their order, "&" and "=" encoded; missing versions read "?".
  MachineTranslation bare({.bundles = {}, .currentLanguage = "fr", .bundle = nullptr, .reportAddress = "a@b"});
  EXPECT_EQ(bare.reportURL("Tamsel", std::string("k=1"), std::nullopt, std::string("A&B")),
            "mailto:a@b?subject=Translation%20problem%20%28fr%2C%20Tamsel%29"
            "&body=Language%3A%20fr%0AApp%3A%20Tamsel%20%3F%20%28%3F%29%0AKey%3A%20k%3D1%0AEnglish%3A%20A%26B%0A%0A"
            "What%20is%20wrong%2C%20and%20what%20it%20should%20say%3A%0A");
  EXPECT_EQ(german.noticeSeenKey(), "machineTranslationNoticeSeen.de");
}

}  // namespace
}  // namespace tamsel::app
