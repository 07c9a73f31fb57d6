#include "player/client/jellyfin_cache.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = JellyfinCache::Bytes;

using testing::bytesOf;

// The first 32 hex digits of what sha256sum says of the text: an independent hash of the key text.
std::string sha256sumPrefix(const std::string& text, const fs::path& folder) {
  const auto file = folder / "key-text";
  std::ofstream(file, std::ios::binary) << text;
  return platform::testing::runProgram({"/usr/bin/sha256sum", file.string()}).output.substr(0, 32);
}

class JellyfinCacheTest : public ::testing::Test {
 protected:
  JellyfinCache::Options options(std::uint64_t above = 200ull << 20, std::uint64_t to = 180ull << 20) {
    return {.enabled = true, .directory = folder_.path() / "jellyfin", .evictAbove = above, .evictTo = to};
  }
  // Runs what the cache queued for the main thread; the new revision.
  std::int64_t revision() {
    main_.runPending();
    return events_.revision();
  }

  platform::testing::TempFolder folder_{"jellyfin-cache"};
  platform::ManualClock clock_;
  platform::MainQueue main_;
  JellyfinCacheEvents events_{main_};
};

JellyfinCache::Fetch answering(std::string body, std::atomic<int>* calls = nullptr, std::shared_future<void> gate = {}) {
  return [body, calls, gate]() -> async::Async<std::optional<Bytes>> {
    if (calls != nullptr) ++*calls;
    if (gate.valid()) gate.wait();
    co_return bytesOf(body);
  };
}

TEST_F(JellyfinCacheTest, KeysHashTheVerbatimRequestText) {
  EXPECT_EQ(JellyfinCache::key("https://h", "u1", "/Items", {}), sha256sumPrefix("https://h|u1|/Items?", folder_.path()));
  EXPECT_EQ(JellyfinCache::key("https://h", "u1", "/Items", {{"limit", "5"}, {"Fields", "a&b=c"}}),
            sha256sumPrefix("https://h|u1|/Items?Fields=a&b=c&limit=5", folder_.path()));
  const auto key = JellyfinCache::key("s", "u", "/p", {});
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(JellyfinCacheTest, FreshForExactlyTwentySecondsThenStale) {
  JellyfinCache cache(options(), clock_, events_);
  const std::string key = "k";
  EXPECT_FALSE(cache.lookup(key));
  cache.store(key, bytesOf("{\"a\":1}"));
  EXPECT_EQ(cache.lookup(key)->data, bytesOf("{\"a\":1}"));
  EXPECT_FALSE(cache.lookup(key)->revalidate);
  clock_.advance(20s);
  EXPECT_FALSE(cache.lookup(key)->revalidate);
  clock_.advance(1ms);
  EXPECT_TRUE(cache.lookup(key)->revalidate);
  cache.waitUntilIdle();
  EXPECT_EQ(cache.currentStats(), (JellyfinCache::Stats{.hits = 4, .misses = 1, .memoryEntries = 1, .diskBytes = 7}));
}

TEST_F(JellyfinCacheTest, ABodyFromDiskIsStaleUntilARevalidationConfirmsIt) {
  {
    JellyfinCache first(options(), clock_, events_);
    first.store("k", bytesOf("cached"));
  }  // its writes are done when it goes
  EXPECT_EQ(*platform::readFileBytes(folder_.path() / "jellyfin" / "k.json", platform::file_limits::table), bytesOf("cached"));
  fs::last_write_time(folder_.path() / "jellyfin" / "k.json", fs::file_time_type::clock::now() - 24h);
  JellyfinCache cache(options(), clock_, events_);
  EXPECT_EQ(cache.currentStats().diskBytes, 0);  // until the first store of the run
  auto loaded = cache.lookup("k");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->data, bytesOf("cached"));
  EXPECT_TRUE(loaded->revalidate);
  EXPECT_TRUE(cache.lookup("k")->revalidate);
  EXPECT_GT(fs::last_write_time(folder_.path() / "jellyfin" / "k.json"), fs::file_time_type::clock::now() - 1h);

  cache.revalidate("k", "/Items", answering("cached"));
  cache.waitUntilIdle();
  EXPECT_FALSE(cache.lookup("k")->revalidate);
  EXPECT_EQ(revision(), 0);  // the same bytes reload nothing
  EXPECT_EQ(cache.currentStats().revalidations, 1);
  EXPECT_EQ(cache.currentStats().changed, 0);
}

TEST_F(JellyfinCacheTest, OneFetchPerKeyAndChangedBytesReplaceTheEntry) {
  JellyfinCache cache(options(), clock_, events_);
  cache.store("k", bytesOf("old"));
  std::promise<void> release;
  std::atomic<int> calls{0};
  const auto gate = release.get_future().share();
  for (int i = 0; i < 5; ++i) cache.revalidate("k", "/Items", answering("newer", &calls, gate));
  release.set_value();
  cache.waitUntilIdle();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(cache.lookup("k")->data, bytesOf("newer"));
  EXPECT_FALSE(cache.lookup("k")->revalidate);
  EXPECT_EQ(*platform::readFileBytes(folder_.path() / "jellyfin" / "k.json", platform::file_limits::table), bytesOf("newer"));
  EXPECT_EQ(revision(), 1);
  auto stats = cache.currentStats();
  EXPECT_EQ(stats.revalidations, 1);
  EXPECT_EQ(stats.changed, 1);
  EXPECT_EQ(stats.diskBytes, 3 + 5);  // added per store, the replaced file not deducted

  // A failed fetch leaves the entry as it was and frees the key.
  clock_.advance(21s);
  cache.revalidate("k", "/Items", []() -> async::Async<std::optional<Bytes>> { co_return std::nullopt; });
  cache.waitUntilIdle();
  EXPECT_TRUE(cache.lookup("k")->revalidate);
  EXPECT_EQ(cache.currentStats().revalidations, 1);
  cache.revalidate("k", "/Items", answering("newer", &calls));
  cache.waitUntilIdle();
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(JellyfinCacheTest, InvalidateAllMarksEveryKeyAndBumpsTheRevisionOnce) {
  JellyfinCache cache(options(), clock_, events_);
  cache.store("a", bytesOf("1"));
  cache.store("b", bytesOf("2"));
  EXPECT_FALSE(cache.lookup("a")->revalidate);
  std::vector<std::int64_t> seen;
  events_.observe([&](std::int64_t revision) { seen.push_back(revision); });
  cache.invalidateAll("stopped playback");
  EXPECT_TRUE(cache.lookup("a")->revalidate);
  EXPECT_TRUE(cache.lookup("b")->revalidate);
  EXPECT_EQ(revision(), 1);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1}));
  cache.store("a", bytesOf("1"));  // a fresh answer clears the mark
  EXPECT_FALSE(cache.lookup("a")->revalidate);
  cache.waitUntilIdle();
}

TEST_F(JellyfinCacheTest, ADisabledCacheKeepsNothingAndCountsNothing) {
  for (const char* value : {"00", "off", "", "1"}) EXPECT_TRUE(JellyfinCache::enabledBy(value)) << value;
  EXPECT_TRUE(JellyfinCache::enabledBy(nullptr));
  EXPECT_FALSE(JellyfinCache::enabledBy("0"));
  auto off = options();
  off.enabled = false;
  JellyfinCache cache(off, clock_, events_);
  cache.store("k", bytesOf("x"));
  cache.waitUntilIdle();
  EXPECT_FALSE(cache.lookup("k"));
  EXPECT_FALSE(fs::exists(off.directory));
  EXPECT_EQ(cache.currentStats(), JellyfinCache::Stats{});
  cache.invalidateAll("still counted");
  EXPECT_EQ(revision(), 1);
}

// The band on a small budget: past 1000 bytes the folder is trimmed, oldest first, to 900 or less.
// Files that are not the cache's count and go like the others.
TEST_F(JellyfinCacheTest, AStorePastTheBudgetTrimsTheOldestFiles) {
  const fs::path folder = folder_.path() / "jellyfin";
  fs::create_directories(folder);
  const auto now = fs::file_time_type::clock::now();
  auto put = [&](const std::string& name, std::size_t size, std::chrono::hours age) {
    std::ofstream(folder / name, std::ios::binary) << std::string(size, 'x');
    fs::last_write_time(folder / name, now - age);
  };
  put("oldest.json", 300, 30h);
  put(".hidden-stray", 200, 20h);
  put("middle.json", 100, 10h);
  JellyfinCache cache(options(1000, 900), clock_, events_);
  cache.store("fill", Bytes(400, 'a'));  // 600 on disk + 400 = 1000 exactly: nothing goes
  cache.waitUntilIdle();
  EXPECT_EQ(cache.currentStats().diskBytes, 1000);
  EXPECT_TRUE(fs::exists(folder / "oldest.json"));
  cache.store("one", Bytes(1, 'b'));  // 1001: the oldest go until at most 900 remain
  cache.waitUntilIdle();
  EXPECT_FALSE(fs::exists(folder / "oldest.json"));
  EXPECT_TRUE(fs::exists(folder / ".hidden-stray"));  // 701 left after the first removal
  EXPECT_TRUE(fs::exists(folder / "middle.json"));
  EXPECT_TRUE(fs::exists(folder / "fill.json"));
  EXPECT_EQ(cache.currentStats().diskBytes, 701);
  cache.store("big", Bytes(250, 'c'));  // 951: the stray file, oldest now, goes
  cache.waitUntilIdle();
  EXPECT_EQ(cache.currentStats().diskBytes, 951);  // not past 1000: no eviction yet
  cache.store("more", Bytes(100, 'd'));  // 1051: stray (200) goes, 851 left
  cache.waitUntilIdle();
  EXPECT_FALSE(fs::exists(folder / ".hidden-stray"));
  EXPECT_TRUE(fs::exists(folder / "middle.json"));
  EXPECT_EQ(cache.currentStats().diskBytes, 851);
}

}  // namespace
}  // namespace tamsel::player
