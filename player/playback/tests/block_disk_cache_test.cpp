// The block disk cache on a private folder with a shrunk budget: counting at the first write, least
// recently used eviction down to 90 %, torn files, and the keys checked against Python's hashlib.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/block_disk_cache.h"

namespace tamsel::player {
namespace {

std::vector<std::uint8_t> block(std::size_t size, std::uint8_t fill) { return std::vector<std::uint8_t>(size, fill); }

class BlockDiskCacheTest : public ::testing::Test {
 protected:
  std::filesystem::path path(std::string_view key, int index) const { return folder.path() / "blocks" / key / std::to_string(index); }
  // Dates one second apart in index order, so that eviction's order is the test's.
  void age(std::string_view key, int count) {
    const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < count; ++i) std::filesystem::last_write_time(path(key, i), base + std::chrono::seconds(i));
  }
  platform::testing::TempFolder folder{"player-blocks"};
};

TEST_F(BlockDiskCacheTest, EvictsTheLeastRecentlyUsedDownToNinetyPercent) {
  BlockDiskCache cache(folder.path() / "blocks", 1000);
  for (int i = 0; i < 10; ++i) cache.write("k", i, block(100, static_cast<std::uint8_t>(i)));
  cache.waitForWrites();
  age("k", 10);
  ASSERT_TRUE(cache.read("k", 0, 100));  // in use again: the newest now
  cache.write("k", 10, block(100, 10));  // 1100 bytes: over the budget
  cache.waitForWrites();
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(std::filesystem::exists(path("k", i)), i != 1 && i != 2) << i;
  const auto kept = cache.read("k", 3, 100);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, block(100, 3));
}

TEST_F(BlockDiskCacheTest, TheFirstWriteCountsWhatIsThereAndAnyFileCanGo) {
  std::filesystem::create_directories(folder.path() / "blocks" / "other");
  std::ofstream(folder.path() / "blocks" / "other" / "stray.bin") << std::string(950, 'x');
  std::filesystem::last_write_time(folder.path() / "blocks" / "other" / "stray.bin",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  BlockDiskCache cache(folder.path() / "blocks", 1000);
  cache.write("k", 0, block(100, 1));
  cache.waitForWrites();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "blocks" / "other" / "stray.bin"));
  EXPECT_TRUE(cache.read("k", 0, 100));
  // A second cache on the same folder counts 100 bytes, not 200: nine more blocks fit.
  BlockDiskCache again(folder.path() / "blocks", 1000);
  for (int i = 1; i < 10; ++i) again.write("k", i, block(100, 1));
  again.waitForWrites();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::filesystem::exists(path("k", i))) << i;
}

TEST_F(BlockDiskCacheTest, TornAndMissingFilesReadAsAbsent) {
  BlockDiskCache cache(folder.path() / "missing" / "blocks", 1 << 20);
  EXPECT_FALSE(cache.read("k", 0, 10));
  cache.write("k", 0, block(10, 7));
  cache.write("../up", 0, block(10, 7));  // never leaves the folder
  cache.waitForWrites();
  EXPECT_TRUE(cache.read("k", 0, 10));
  EXPECT_FALSE(cache.read("k", 0, 11));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing" / "up"));
  std::filesystem::resize_file(folder.path() / "missing" / "blocks" / "k" / "0", 4);
  EXPECT_FALSE(cache.read("k", 0, 10));
  cache.write("k", 0, block(10, 8));
  cache.waitForWrites();
  EXPECT_EQ(cache.read("k", 0, 10), block(10, 8));
}

std::string python(const std::string& program) {
  auto run = platform::testing::runProgram({"python3", "-c", program});
  EXPECT_EQ(run.status, 0);
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run.output;
}

TEST(BlockDiskCacheKeys, MatchAnIndependentDigest) {
  const std::string url = "http://127.0.0.1:8096/Videos/x/stream?static=true";
  const std::map<std::string, std::string> headers = {{"X-b", "2"}, {"Authorization", "MediaBrowser Token=\"t\""}};
  const std::string expected = python(
      "import hashlib\n"
      "parts=['http-block-v2','" + url + "','http://cdn.example/x.mkv','2621440','\"v1\"',"
      "'Authorization','MediaBrowser Token=\"t\"','X-b','2']\n"
      "text=''.join('%d:%s' % (len(p.encode()), p) for p in parts)\n"
      "print(hashlib.sha256(text.encode()).hexdigest()[:24])");
  EXPECT_EQ(BlockDiskCache::key(url, 2621440, "\"v1\"", headers, "http://cdn.example/x.mkv"), expected);
  EXPECT_EQ(BlockDiskCache::key(url, 2621440),
            python("import hashlib\nprint(hashlib.sha256(b'" + url + "#2621440').hexdigest()[:24])"));
  auto changed = headers;
  changed["X-b"] = "3";
  EXPECT_NE(BlockDiskCache::key(url, 2621440, "\"v1\"", changed, std::nullopt),
            BlockDiskCache::key(url, 2621440, "\"v1\"", headers, std::nullopt));
  EXPECT_EQ(BlockDiskCache::key(url, 2621440, "\"v1\"", headers, std::nullopt),
            BlockDiskCache::key(url, 2621440, "\"v1\"", headers, url));
}

}  // namespace
}  // namespace tamsel::player
