#include "platform/base/file.h"
#include "platform/base/file_move.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/kill_mid_write.h"
#include "platform/testing/small_disk.h"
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

TEST(File, MoveIntoPlaceReplacesTheFileAndNamesTheFailingStep) {
  testing::TempFolder folder("base-move");
  const auto path = folder.path() / "weights.safetensors";
  ASSERT_TRUE(writeFileAtomically(path, "old"));
  const auto temporary = temporaryPathBeside(path);
  EXPECT_EQ(temporary.parent_path(), folder.path());
  EXPECT_NE(temporary, temporaryPathBeside(path));
  ASSERT_TRUE(writeFileAtomically(temporary, "new"));
  ASSERT_TRUE(moveFileIntoPlace(temporary, path));
  EXPECT_EQ(readFileText(path).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(temporary));
  // No temporary file: the sync step fails and the file stays.
  auto missing = moveFileIntoPlace(temporary, path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, "sync");
  EXPECT_EQ(missing.error().path, temporary);
  // A destination that cannot be replaced (a folder that is not empty): the rename step, the temporary file kept.
  ASSERT_TRUE(writeFileAtomically(temporary, "x"));
  std::filesystem::create_directories(folder.path() / "busy" / "inside");
  auto blocked = moveFileIntoPlace(temporary, folder.path() / "busy");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().step, "rename");
  EXPECT_TRUE(std::filesystem::exists(temporary));
  // Exclusive: an existing file, and a link to nowhere, stay as they are (EEXIST); a free name is taken.
  const auto link = folder.path() / "link", target = folder.path() / "elsewhere";
  std::filesystem::create_symlink(target, link);
  for (const auto& taken : {path, link}) {
    auto refused = moveFileIntoPlace(temporary, taken, Placement::exclusive);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::file_exists);
  }
  EXPECT_EQ(readFileText(path).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_TRUE(moveFileIntoPlace(temporary, folder.path() / "fresh", Placement::exclusive));
  EXPECT_EQ(readFileText(folder.path() / "fresh").value(), "x");
}

// Round v's contents: big enough that a kill lands inside a write, and telling their round.
std::string roundContents(int v) {
  return "round " + std::to_string(v) + "\n" + std::string(std::size_t{1} << 20, static_cast<char>('a' + v % 26)) + "\nend\n";
}

TEST(File, AWriterKilledMidWriteLeavesTheOldOrTheNewFileNeverAPart) {
  testing::TempFolder folder("base-kill");
  const auto path = folder.path() / "state.json";
  std::mt19937 random(82);
  int last = 0;  // the newest round that any child finished and reported
  for (int trial = 0; trial < 24; ++trial) {
    const int base = last;
    const int reported = testing::killMidWrite(
        [&](int round) { return writeFileAtomically(path, roundContents(base + round), 0600).has_value(); }, random);
    ASSERT_GE(reported, 0) << "the writer failed rather than being killed";
    auto text = readFileText(path);
    if (!text) {
      EXPECT_EQ(last + reported, 0) << "the file went missing after a finished write";
      continue;
    }
    int round = 0;
    ASSERT_EQ(std::sscanf(text->c_str(), "round %d", &round), 1) << "a part: " << text->substr(0, 40);
    EXPECT_EQ(*text, roundContents(round)) << "round " << round << " cut short";
    EXPECT_GE(round, base + reported);
    last = round;
  }
}

}  // namespace
}  // namespace tamsel::platform

namespace tamsel::platform {
namespace {

TEST(File, OnAFullDiskAnAtomicWriteFailsNamingItKeepsTheOldFileAndGoesOnWhenSpaceReturns) {
  std::filesystem::path disk;
  if (!testing::onASmallDisk("64k", disk)) return;
  const auto path = disk / "settings.json";
  ASSERT_TRUE(writeFileAtomically(path, "{\"old\": true}\n", 0600));
  const auto filler = testing::fillDisk(disk);
  auto full = writeFileAtomically(path, "{\"new\": \"" + std::string(8192, 'n') + "\"}\n", 0600);
  ASSERT_FALSE(full) << "a write on a full disk succeeded";
  EXPECT_EQ(full.error().code, std::errc::no_space_on_device) << full.error().description();
  EXPECT_NE(full.error().description().find(path.filename().string()), std::string::npos) << full.error().description();
  EXPECT_EQ(readFileText(path).value_or(""), "{\"old\": true}\n");
  for (const auto& entry : std::filesystem::directory_iterator(disk))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << "a temporary file was left: " << entry.path();
  std::filesystem::remove(filler);
  ASSERT_TRUE(writeFileAtomically(path, "{\"new\": true}\n", 0600));
  EXPECT_EQ(readFileText(path).value_or(""), "{\"new\": true}\n");
}

}  // namespace
}  // namespace tamsel::platform
