#include "platform/base/file.h"
#include "platform/base/file_move.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
  EXPECT_EQ(readFileText(path, file_limits::table).value(), contents);
  EXPECT_EQ(readFileBytes(path, file_limits::table).value().size(), 7u);

  const auto missing = readFileBytes(folder.path() / "none", file_limits::table);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "read " + (folder.path() / "none").string() + ": No such file or directory");
  EXPECT_EQ(readFileText(folder.path(), file_limits::table).error().code, std::errc::is_a_directory);
}

// Bytes this process has read so far (every read(2), whatever the file).
std::uint64_t bytesRead() {
  const auto io = readFileText("/proc/self/io", file_limits::small).value();
  return std::stoull(io.substr(io.find("rchar:") + 6));
}

// Each kind of file a whole read may be pointed at in place of the one it wants, under each limit:
// refused in words naming the file, at once (no writer ever opens the FIFO), and nothing read past
// the limit.
TEST(File, WholeReadsRefuseWhatIsNotABoundedRegularFile) {
  testing::TempFolder folder("base-bounded");
  const auto zero = folder.path() / "vocab.json";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto fifo = folder.path() / "merges.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socketPath = folder.path() / "settings.json";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::filesystem::path path;
    std::string why;
  };
  for (const std::size_t limit : {file_limits::small, file_limits::document, file_limits::table, file_limits::recording}) {
    // Sparse: over the limit by one byte, costing no disk.
    const auto large = folder.path() / ("journal-" + std::to_string(limit));
    { std::ofstream(large) << ""; }
    std::filesystem::resize_file(large, limit + 1);
    for (const auto& [path, why] : std::vector<Case>{{zero, "not a regular file but a character device; refused"},
                                                     {fifo, "not a regular file but a FIFO; refused"},
                                                     {socketPath, "not a regular file but a socket; refused"},
                                                     {large, "larger than the "}}) {
      const auto before = bytesRead();
      const auto text = readFileText(path, limit);
      const auto bytes = readFileBytes(path, limit);
      const auto read = bytesRead() - before;
      ASSERT_FALSE(text) << path;
      ASSERT_FALSE(bytes) << path;
      const auto words = text.error().description();
      EXPECT_TRUE(words.starts_with("read " + path.string() + ": " + why)) << words;
      EXPECT_EQ(bytes.error().description(), words);
      EXPECT_LT(read, 4096u) << path << ": read " << read << " bytes";
    }
  }
  ::close(listener);
  EXPECT_EQ(readFileText(folder.path() / ("journal-" + std::to_string(file_limits::small)), file_limits::small).error().description(),
            "read " + (folder.path() / ("journal-" + std::to_string(file_limits::small))).string() +
                ": larger than the 1 MiB such a file may hold; refused");

  // A file whose size says nothing (a /proc file says 0): read one byte past the limit, then refused.
  const auto before = bytesRead();
  const auto status = readFileText("/proc/self/status", 100);
  EXPECT_LT(bytesRead() - before, 101u + 4096u);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, std::errc::file_too_large);
  EXPECT_EQ(status.error().description(), "read /proc/self/status: larger than the 100 bytes such a file may hold; refused");

  // At the limit is whole; a link to a regular file is followed unless links are refused.
  const auto exact = folder.path() / "config.json";
  ASSERT_TRUE(writeFileAtomically(exact, std::string(1024, 'c')));
  EXPECT_EQ(readFileText(exact, 1024).value().size(), 1024u);
  EXPECT_EQ(readFileText(exact, 1023).error().description(), "read " + exact.string() + ": larger than the 1023 bytes such a file may hold; refused");
  // A reader's own words name the size beside the limit.
  EXPECT_EQ(readFileText(exact, 1023).error().words(), "1024 bytes, larger than the 1023 bytes such a file may hold; refused");
  EXPECT_EQ(readFileText(fifo, 1023).error().words(), "not a regular file but a FIFO; refused");
  const auto link = folder.path() / "tokenizer.json";
  std::filesystem::create_symlink(exact, link);
  EXPECT_EQ(readFileBytes(link, 1024).value().size(), 1024u);
  EXPECT_EQ(readFileText(link, 1024, FileLinks::refuse).error().description(), "read " + link.string() + ": a symbolic link; refused");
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
  EXPECT_EQ(readFileText(path, file_limits::table).value(), "new contents");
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
  EXPECT_EQ(readFileText(path, file_limits::table).value(), "new");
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
  EXPECT_EQ(readFileText(path, file_limits::table).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_TRUE(moveFileIntoPlace(temporary, folder.path() / "fresh", Placement::exclusive));
  EXPECT_EQ(readFileText(folder.path() / "fresh", file_limits::table).value(), "x");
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
    auto text = readFileText(path, file_limits::table);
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
  EXPECT_EQ(readFileText(path, file_limits::table).value_or(""), "{\"old\": true}\n");
  for (const auto& entry : std::filesystem::directory_iterator(disk))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << "a temporary file was left: " << entry.path();
  std::filesystem::remove(filler);
  ASSERT_TRUE(writeFileAtomically(path, "{\"new\": true}\n", 0600));
  EXPECT_EQ(readFileText(path, file_limits::table).value_or(""), "{\"new\": true}\n");
}

}  // namespace
}  // namespace tamsel::platform
