// DiskUsage against du: allocated bytes (not apparent sizes) of regular files, links never followed.
#include "app/settings/views/pages/disk_usage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::settings_pages {
namespace {

namespace fs = std::filesystem;
using platform::testing::commandOutput;

// du's allocated bytes of every regular file under `tree` (du counts folders too; the Part does not).
int64_t duOfFiles(const fs::path& tree) {
  return std::stoll("0" + commandOutput("find '" + tree.string() +
                                        "' -type f -print0 | du -B1 -c --files0-from=- | tail -n 1 | cut -f 1"));
}

void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

TEST(DiskUsageTest, ItCountsAllocatedBytesOfRegularFilesAndNeverFollowsLinks) {
  platform::testing::TempFolder folder("disk-usage");
  const fs::path tree = folder.path() / "recordings";
  const fs::path outside = folder.path() / "outside";
  fs::create_directories(tree / "2026-12-20" / ".hidden");
  fs::create_directories(outside);
  write(tree / "2026-12-20" / "take.wav", std::string(10000, 'a'));
  write(tree / "2026-12-20" / ".hidden" / "note", "x");
  // A sparse file: 64 MiB long, one block written at its end.
  const int sparse = ::open((tree / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(sparse, 0);
  ASSERT_EQ(::pwrite(sparse, "z", 1, (64 << 20) - 1), 1);
  ::close(sparse);
  write(outside / "big.bin", std::string(1 << 20, 'b'));
  fs::create_symlink(outside / "big.bin", tree / "link-to-file");
  fs::create_directory_symlink(outside, tree / "link-to-folder");

  const int64_t counted = DiskUsage::size(tree);
  EXPECT_EQ(counted, duOfFiles(tree));
  EXPECT_LT(counted, 1 << 20) << "the sparse file counts what it holds, and the links nothing";
  EXPECT_EQ(DiskUsage::size(tree / "link-to-file"), 0);
  EXPECT_EQ(DiskUsage::size(folder.path() / "missing"), 0);
}

TEST(DiskUsageTest, TheLogsAreTheLogAndItsRotatedCopyAndAMissingFolderIsZero) {
  platform::testing::TempFolder folder("disk-usage");
  const fs::path log = folder.path() / "tamsel.log";
  write(log, "x");
  const DiskUsage::Locations where{.packsRoot = folder.path() / "packs",
                                   .recordings = folder.path() / "no-recordings",
                                   .log = log};
  DiskUsage usage = DiskUsage::measure(where);
  EXPECT_EQ(usage.recordings, 0);
  EXPECT_EQ(usage.logs, duOfFiles(folder.path()));
  EXPECT_GT(usage.logs, 1) << "a 1-byte log takes a whole block";
  EXPECT_EQ(usage.packs, engine::PackStorage::Usage{});

  write(folder.path() / "tamsel.log.1", std::string(9000, 'y'));
  usage = DiskUsage::measure(where);
  EXPECT_EQ(usage.logs, duOfFiles(folder.path()));
}

}  // namespace
}  // namespace tamsel::app::settings_pages
