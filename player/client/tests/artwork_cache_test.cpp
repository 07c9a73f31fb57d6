#include "player/client/artwork_cache.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;
using Bytes = ArtworkCache::Bytes;
using namespace std::chrono_literals;

std::size_t filesIn(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

TEST(ArtworkCache, MemoryAndDiskKeepToTheirCapacities) {
  platform::testing::TempFolder temp("artwork");
  const fs::path folder = temp.path() / "images";
  {
    ArtworkCache cache({folder, 250, 350});
    cache.store("https://h/a", Bytes(100, 'a'));
    cache.store("https://h/b", Bytes(100, 'b'));
    EXPECT_TRUE(cache.cached("https://h/a"));  // a is now the most recent
    cache.store("https://h/c", Bytes(100, 'c'));  // past 250 in memory: b goes there
    EXPECT_EQ(cache.memoryBytes(), 200u);
    EXPECT_EQ(filesIn(folder), 3u);
  }
  // A new run finds them on disk; the oldest file goes when the folder passes its capacity.
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(folder)) fs::last_write_time(entry.path(), now - 1h);
  ArtworkCache cache({folder, 250, 350});
  EXPECT_EQ(cache.cached("https://h/b"), Bytes(100, 'b'));  // read from disk, its time refreshed
  cache.store("https://h/d", Bytes(100, 'd'));  // 400 on disk: one of the untouched goes
  EXPECT_EQ(filesIn(folder), 3u);
  EXPECT_TRUE(cache.cached("https://h/b"));
  EXPECT_TRUE(cache.cached("https://h/d"));
  EXPECT_FALSE(cache.cached("https://h/none"));
}

TEST(ArtworkCache, LoadsArtworkOnceFromTheServer) {
  platform::testing::TempFolder temp("artwork-server");
  testing::MediaServerStandIn server({.folder = temp.path()});
  platform::ManualClock clock;
  platform::HttpClient http(clock);
  ArtworkCache cache({temp.path() / "images"});
  const JellyfinClient client(server.baseUrl(), {"Tamsel", "Desk", "d", "1"}, {&http, {}, {}});
  const std::string url = client.url("/Items/" + std::string(testing::fixture::film) + "/Images/Primary", {{"tag", "tagharbourprimary"}});
  for (int i = 0; i < 2; ++i) {
    auto image = platform::async::spawn(platform::async::Executor::pool(), cache.load(client, url)).wait();
    ASSERT_TRUE(image) << image.error().description();
    ASSERT_GE(image->size(), 8u);
    EXPECT_EQ((*image)[1], 'P');  // a PNG
  }
  EXPECT_EQ(server.requests().size(), 1u);
  auto missing = platform::async::spawn(platform::async::Executor::pool(),
                                        cache.load(client, client.url("/Items/nothing/Images/Primary"))).wait();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status()->code, 404);
}

}  // namespace
}  // namespace tamsel::player
