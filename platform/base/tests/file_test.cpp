#include "platform/base/file.h"

#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

TEST(File, ReadsWholeFilesAndNamesTheFailingStep) {
  testing::TempFolder folder("base-file");
  const auto path = folder.path() / "a.bin";
  const std::string contents("one\0two", 7);
  ASSERT_TRUE(writeFileAtomically(path, contents));
  EXPECT_EQ(readFileText(path).value(), contents);
  EXPECT_EQ(readFileBytes(path).value().size(), 7u);

  const auto missing = readFileBytes(folder.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "read " + (folder.path() / "none").string() + ": No such file or directory");
  EXPECT_EQ(readFileText(folder.path()).error().code, std::errc::is_a_directory);
}

TEST(File, MapsRegularFilesOnly) {
  testing::TempFolder folder("base-map");
  ASSERT_TRUE(writeFileAtomically(folder.path() / "data", "abcdef"));
  ASSERT_TRUE(writeFileAtomically(folder.path() / "empty", ""));
  auto mapped = MappedFile::open(folder.path() / "data");
  ASSERT_TRUE(mapped);
  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(std::string(moved.bytes().begin(), moved.bytes().end()), "abcdef");
  EXPECT_EQ(MappedFile::open(folder.path() / "empty").value().size(), 0u);
  EXPECT_EQ(MappedFile::open(folder.path()).error().code, std::errc::is_a_directory);
  // A FIFO in place of the file is refused at once instead of blocking the open.
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(MappedFile::open(fifo));
}

TEST(File, AtomicWriteReplacesWholeWithModeAndLeavesNoTemporaryFile) {
  testing::TempFolder folder("base-atomic");
  const auto path = folder.path() / "settings.json";
  ASSERT_TRUE(writeFileAtomically(path, "old"));
  ASSERT_TRUE(writeFileAtomically(path, "new contents", 0600));
  EXPECT_EQ(readFileText(path).value(), "new contents");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // A folder that does not exist fails at the write step and changes nothing.
  const auto failed = writeFileAtomically(folder.path() / "no" / "file", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, "write");
}

}  // namespace
}  // namespace tamsel::platform
