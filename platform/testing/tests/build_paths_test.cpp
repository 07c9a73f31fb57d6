#include "platform/testing/build_paths.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::testing {
namespace {

namespace fs = std::filesystem;

const std::string thisProgram() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(BuildPaths, NameTheCheckoutAndTheBuildFolderAboveThisProgram) {
  EXPECT_TRUE(fs::is_regular_file(buildPath("CMakeCache.txt")));
  EXPECT_TRUE(thisProgram().starts_with(buildPath() + "/")) << thisProgram() << " outside " << buildPath();
  EXPECT_TRUE(fs::is_regular_file(sourcePath("platform/testing/build_paths.h"))) << sourcePath();
  EXPECT_TRUE(fs::is_regular_file(sourcePath("CMakeLists.txt")));
  EXPECT_EQ(sourcePath(""), sourcePath());
  EXPECT_EQ(buildPath("platform/x"), buildPath() + "/platform/x");
}

// By hand from another working folder, as under ctest from the build folder.
TEST(BuildPaths, HoldWhenTheProgramRunsFromAnotherFolder) {
  TempFolder elsewhere("build-paths");
  const auto run = runProgram({"sh", "-c", "cd \"$1\" && exec \"$0\" --gtest_filter=BuildPaths.NameThe*", thisProgram(),
                               elsewhere.path().string()});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(BuildPaths, AProgramOutsideABuildFolderIsToldSo) {
  TempFolder elsewhere("build-paths");
  const auto copy = elsewhere.path() / "copy";
  fs::copy_file(thisProgram(), copy);
  const auto run = runProgram({copy.string(), "--gtest_filter=BuildPaths.NameThe*"});
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("no CMakeCache.txt above " + copy.string()), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tamsel::platform::testing
