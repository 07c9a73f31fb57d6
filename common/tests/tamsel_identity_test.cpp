#include "common/tamsel_identity.h"

#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::common {
namespace {

TEST(TamselIdentity, NamesFollowTheFlavourExactly) {
  struct Case {
    const char* flavor;
    bool canary;
    const char* suffix;
    const char* inputMethodBundleName;
    const char* supportFolder;
  };
  for (const Case& c : {Case{"canary", true, " Canary", "TamselInput Canary.app", "Tamsel Canary"},
                        Case{"Canary", false, "", "TamselInput.app", "Tamsel"},
                        Case{"canary-2", false, "", "TamselInput.app", "Tamsel"},
                        Case{"release", false, "", "TamselInput.app", "Tamsel"}}) {
    EXPECT_EQ(isCanaryFlavor(c.flavor), c.canary) << c.flavor;
    EXPECT_EQ(nameSuffixFor(c.flavor), c.suffix) << c.flavor;
    EXPECT_EQ(inputMethodBundleNameFor(c.flavor), c.inputMethodBundleName) << c.flavor;
    EXPECT_EQ(supportFolderNameFor(c.flavor), c.supportFolder) << c.flavor;
  }
  EXPECT_EQ(inputMethodBundleIDFor("org.tamsel"), "org.tamsel.inputmethod.Tamsel");
}

TEST(TamselIdentity, MissingEmptyOrUnexpandedKeysStopTheProcess) {
  BundleInfo info({{"TamselFlavor", "$(TAMSEL_FLAVOR)"}, {"TamselIDPrefix", ""}, {"TamselAppGroup", "group.x"}});
  EXPECT_EQ(requiredBundleValue(info, "TamselAppGroup"), "group.x");
  EXPECT_DEATH(requiredBundleValue(info, "TamselFlavor"), "Info.plist has no TamselFlavor: built without TAMSEL_FLAVOR");
  EXPECT_DEATH(requiredBundleValue(info, "TamselIDPrefix"), "Info.plist has no TamselIDPrefix: built without TAMSEL_FLAVOR");
  EXPECT_DEATH(requiredBundleValue(BundleInfo{}, "TamselAppGroup"), "Info.plist has no TamselAppGroup");
  // This test program has no identity file beside it: its own identity is missing.
  EXPECT_DEATH(TamselIdentity::appGroup(), "Info.plist has no TamselAppGroup: built without TAMSEL_FLAVOR");
}

TEST(TamselIdentity, BuildDescriptionShowsMissingValuesAsQuestionMarks) {
  using Values = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Values values;
    const char* description;
  };
  for (const Case& c : {
           Case{{{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "311"}, {"TamselGitSHA", "3f9c2ab71d0e"}},
                "1.4.2 (311) 3f9c2ab71"},
           Case{{{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "311"}, {"TamselGitSHA", "3f9c2ab"}},
                "1.4.2 (311) 3f9c2ab"},
           Case{{{"CFBundleShortVersionString", ""}, {"CFBundleVersion", "$(BUILD)"}}, "? (?) ?"},
           Case{{}, "? (?) ?"},
       }) {
    EXPECT_EQ(tamselBuildDescription(BundleInfo(c.values)), c.description);
  }
}

TEST(BundleInfo, ReadsStringKeysFromTheIdentityFile) {
  platform::testing::TempFolder temporary("info");
  const std::filesystem::path& folder = temporary.path();
  std::ofstream(folder / "info.json") << R"J({"TamselFlavor":"canary","TamselAppGroup":7,"TamselIDPrefix":"$(X)"})J";
  std::ofstream(folder / "broken.json") << R"({"TamselFlavor":"canary")";
  auto info = BundleInfo::load(folder / "info.json");
  EXPECT_EQ(info.value("TamselFlavor"), "canary");
  EXPECT_EQ(info.value("TamselAppGroup"), std::nullopt);  // not a string
  EXPECT_EQ(info.value("TamselIDPrefix"), std::nullopt);  // unexpanded
  EXPECT_EQ(BundleInfo::load(folder / "broken.json").value("TamselFlavor"), std::nullopt);
  EXPECT_EQ(BundleInfo::load(folder / "absent.json").value("TamselFlavor"), std::nullopt);
}

TEST(BundleInfo, TheBuildWritesEveryKeyBesideThePrograms) {
  auto info = BundleInfo::load(std::filesystem::path(platform::testing::buildPath(TAMSEL_PROGRAM_DIR)) / bundleInfoFileName);
  for (const char* key : {"TamselFlavor", "TamselIDPrefix", "TamselAppGroup", "CFBundleShortVersionString",
                          "CFBundleVersion"}) {
    EXPECT_TRUE(info.value(key).has_value()) << key;
  }
}

}  // namespace
}  // namespace tamsel::common
