#include "platform/base/private_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Wide modes everywhere, as a permissive umask or an older build would leave them.
class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(0); }
  void TearDown() override { ::umask(oldMask_); }
  testing::TempFolder folder_{"private-files"};
  mode_t oldMask_ = 0;
};

TEST_F(PrivateFilesTest, FoldersAreMadeAndNarrowedPrivateAndTheirParentsLeftAlone) {
  const fs::path shared = folder_.path() / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_TRUE(makePrivateFolder(shared / "a" / "b"));
  EXPECT_EQ(modeOf(shared), 0755u);
  EXPECT_EQ(modeOf(shared / "a"), 0700u);
  EXPECT_EQ(modeOf(shared / "a" / "b"), 0700u);

  ASSERT_EQ(::mkdir((shared / "wide").c_str(), 0777), 0);
  ASSERT_TRUE(makePrivateFolder(shared / "wide"));
  EXPECT_EQ(modeOf(shared / "wide"), 0700u);
  ASSERT_TRUE(makePrivateFolder(shared / "wide"));  // again: unchanged
  EXPECT_EQ(modeOf(shared / "wide"), 0700u);
}

TEST_F(PrivateFilesTest, FilesAreWrittenPrivateAndNarrowedOnOpen) {
  const fs::path file = folder_.path() / "words" / "vocabulary.json";
  EXPECT_EQ(writePrivateFile(file, "{}").error().step, "write");  // no folder yet
  ASSERT_TRUE(makePrivateFolder(file.parent_path()));
  ASSERT_TRUE(writePrivateFile(file, "{}"));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);

  const fs::path old = folder_.path() / "old.json";
  ASSERT_TRUE(writeFileAtomically(old, "old", 0666));
  ASSERT_EQ(modeOf(old), 0666u);
  EXPECT_EQ(*readPrivateFileText(old, file_limits::table), "old");
  EXPECT_EQ(modeOf(old), 0600u);
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  EXPECT_EQ(readPrivateFileBytes(old, file_limits::table)->size(), 3u);
  EXPECT_EQ(modeOf(old), 0600u);

  EXPECT_EQ(readPrivateFileText(folder_.path() / "missing", file_limits::table).error().step, "read");
  EXPECT_TRUE(narrowToPrivate(folder_.path() / "missing"));
}

TEST_F(PrivateFilesTest, ALinkIsLeftAsItIsAndItsTargetUntouched) {
  const fs::path target = folder_.path() / "elsewhere.txt";
  ASSERT_TRUE(writeFileAtomically(target, "x", 0644));
  const fs::path link = folder_.path() / "link.txt";
  fs::create_symlink(target, link);
  EXPECT_TRUE(narrowToPrivate(link));
  EXPECT_EQ(modeOf(target), 0644u);
}

}  // namespace
}  // namespace tamsel::platform
