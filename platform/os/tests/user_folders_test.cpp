#include "platform/os/user_folders.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/app_group.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Points the XDG variables into a fresh temporary folder for one test and restores them afterwards.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  testing::TempFolder folder_{"folders"};
  fs::path root_ = folder_.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserFolders, AppGroupContainerIsMadePrivateOnFirstUse) {
  auto container = appGroupContainer("group.org.tamsel");
  ASSERT_TRUE(container.has_value()) << container.error().description();
  EXPECT_EQ(*container, root_ / "data/tamsel/group.org.tamsel");
  EXPECT_EQ(modeOf(*container), 0700u);
  EXPECT_EQ(modeOf(root_ / "data/tamsel"), 0700u);
  EXPECT_EQ(appGroupContainer("group.org.tamsel").value(), *container);  // found again as it is
}

TEST_F(UserFolders, GroupsThatAreNotFolderNamesAreRefused) {
  for (std::string_view group : std::initializer_list<std::string_view>{"", ".", "..", "../escape", "a/b", std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(appGroupContainer(group).has_value()) << group;
  }
  EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(UserFolders, ExistingFoldersThatFailACheckAreRefusedUnchanged) {
  fs::create_directories(root_ / "data/tamsel");
  chmod((root_ / "data/tamsel").c_str(), 0700);
  fs::create_directories(root_ / "data/tamsel/open");
  chmod((root_ / "data/tamsel/open").c_str(), 0755);
  fs::create_directories(root_ / "elsewhere");
  chmod((root_ / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "data/tamsel/linked");

  auto open = appGroupContainer("open");
  ASSERT_FALSE(open.has_value());
  EXPECT_NE(open.error().description().find("open to group or others"), std::string::npos);
  EXPECT_EQ(modeOf(root_ / "data/tamsel/open"), 0755u);
  auto linked = appGroupContainer("linked");
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().description().find("not a folder"), std::string::npos);
}

TEST_F(UserFolders, RuntimeAndStateFoldersFollowTheVariables) {
  EXPECT_EQ(userRuntimeFolder().value(), root_ / "run/tamsel");
  EXPECT_EQ(modeOf(root_ / "run/tamsel"), 0700u);
  EXPECT_EQ(userStateFolder().value(), root_ / "home/.local/state/tamsel");  // XDG_STATE_HOME unset
  setenv("XDG_STATE_HOME", "relative/state", 1);                            // relative: ignored
  EXPECT_EQ(userStateFolder().value(), root_ / "home/.local/state/tamsel");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(userRuntimeFolder().has_value());
}

TEST_F(UserFolders, TheCacheFolderFollowsItsVariableAndIsPrivate) {
  EXPECT_EQ(userCacheFolder().value(), root_ / "home/.cache/tamsel");
  EXPECT_EQ(modeOf(root_ / "home/.cache/tamsel"), 0700u);
  setenv("XDG_CACHE_HOME", (root_ / "caches").c_str(), 1);
  EXPECT_EQ(userCacheFolder().value(), root_ / "caches/tamsel");
  EXPECT_EQ(modeOf(root_ / "caches/tamsel"), 0700u);
  setenv("XDG_CACHE_HOME", "relative/caches", 1);  // relative: ignored
  EXPECT_EQ(userCacheFolder().value(), root_ / "home/.cache/tamsel");
}

}  // namespace
}  // namespace tamsel::platform
