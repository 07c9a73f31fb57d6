#include "player/session/local_playback_resume.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/os/crypto.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

using namespace std::chrono_literals;
using Record = LocalPlaybackResume::Record;
constexpr double inf = std::numeric_limits<double>::infinity();

struct LocalPlaybackResumeTest : ::testing::Test {
  platform::testing::TempFolder folder{"local-resume"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> defaults = *platform::UserDefaults::openIn(folder.path(), "standard", clock);
  LocalPlaybackResume store{defaults};
  double wall = 1000;
  LocalPlaybackResume::Session session(const std::string& key) {
    return LocalPlaybackResume::Session(store, key, clock, [this] { return wall; });
  }
  // The records in the stored JSON.
  std::size_t savedCount() {
    const auto data = defaults->dataForKey(LocalPlaybackResume::storageKey);
    if (!data) return 0;
    return nlohmann::json::parse(data->begin(), data->end()).size();
  }
};

TEST_F(LocalPlaybackResumeTest, ResumePositions) {
  const std::pair<Record, double> cases[] = {
      {{120, 3600, false, 1}, 120}, {{120, 3600, true, 1}, 0}, {{3600, 3600, false, 1}, 0},
      {{0, 3600, false, 1}, 0},     {{50, std::nullopt, false, 1}, 50},
  };
  for (const auto& [record, position] : cases) {
    store.save(record, "k");
    EXPECT_EQ(store.position("k"), position) << record.position;
  }
  EXPECT_EQ(store.position("unknown"), 0);
  for (const Record& refused : {Record{-1, 100, false, 2}, Record{inf, 100, false, 2}, Record{10, 0.0, false, 2},
                                Record{10, -5.0, false, 2}, Record{10, inf, false, 2}}) {
    store.save(refused, "k");
    EXPECT_EQ(store.position("k"), 50);
  }
  // The records read back from the defaults.
  EXPECT_EQ(LocalPlaybackResume(defaults).position("k"), 50);
}

TEST_F(LocalPlaybackResumeTest, KeepsTheNewest500) {
  for (int i = 0; i < 500; ++i) store.save({10, std::nullopt, false, 100.0 + i}, "k" + std::to_string(i));
  store.save({10, std::nullopt, false, 50}, "old");  // the 501st is itself the oldest
  EXPECT_EQ(store.position("old"), 0);
  store.save({10, std::nullopt, false, 9000}, "new");
  EXPECT_EQ(store.position("new"), 10);
  EXPECT_EQ(store.position("k0"), 0);
  EXPECT_EQ(store.position("k1"), 10);
  EXPECT_EQ(LocalPlaybackResume(defaults).position("k1"), 10);
  EXPECT_EQ(savedCount(), 500u);
}

TEST_F(LocalPlaybackResumeTest, UnreadableDataIsAnEmptyStoreUntilTheNextSave) {
  const std::string junk = "{not json";
  (void)defaults->set(platform::DefaultsData(junk.begin(), junk.end()), LocalPlaybackResume::storageKey);
  LocalPlaybackResume reloaded(defaults);
  EXPECT_EQ(reloaded.position("k"), 0);
  EXPECT_EQ(defaults->dataForKey(LocalPlaybackResume::storageKey)->size(), junk.size());
  reloaded.save({5, std::nullopt, false, 1}, "k");
  EXPECT_EQ(LocalPlaybackResume(defaults).position("k"), 5);
}

TEST_F(LocalPlaybackResumeTest, SessionSavesAtOnceThenEveryFiveSecondsAndOnClosing) {
  auto playback = session("k");
  int saves = 0;
  double lastSaved = -1;
  const auto observe = [&] {
    const double now = store.position("k");
    if (now != lastSaved) ++saves, lastSaved = now;
  };
  // Paused or seeking: watched time does not grow, nothing is saved.
  playback.checkpoint(300, 3600, false, 0, false);
  EXPECT_EQ(store.position("k"), 0);
  double watched = 0;
  for (int tick = 1; tick <= 120; ++tick) {  // 12 s of playback, a report every 0.1 s
    clock.advance(100ms);
    watched += 0.1;
    playback.checkpoint(10 + watched, 3600, false, watched, false);
    observe();
  }
  EXPECT_EQ(saves, 3);  // at 0.1 s, 5.1 s and 10.1 s
  EXPECT_NEAR(store.position("k"), 20.1, 1e-9);
  clock.advance(100ms);
  playback.checkpoint(40, 3600, false, watched + 0.1, true);  // closing, 2 s after the last save
  EXPECT_EQ(store.position("k"), 40);
}

TEST_F(LocalPlaybackResumeTest, ReachingTheEndCompletesTheRecord) {
  auto playback = session("k");
  playback.checkpoint(97, 100, true, 1, false);
  EXPECT_EQ(store.position("k"), 97);  // not near enough the end
  clock.advance(1s);
  playback.checkpoint(99.5, 100, true, 2, false);  // completed, held back by the 5 s gate
  EXPECT_EQ(store.position("k"), 97);
  playback.checkpoint(99.5, 100, true, 2, true);
  EXPECT_EQ(store.position("k"), 0);
  EXPECT_EQ(LocalPlaybackResume(defaults).position("k"), 0);
  // The next playback starts at 0 and its first growing report replaces the completed record.
  auto again = session("k");
  again.checkpoint(3, 100, false, 1, false);
  EXPECT_EQ(store.position("k"), 3);
}

TEST_F(LocalPlaybackResumeTest, TheKeyFollowsTheFileVersion) {
  const auto path = folder.path() / "film.mkv";
  std::ofstream(path) << "frames";
  const auto file = *FileByteSource::open(path);
  const std::string key = LocalPlaybackResume::key(file);
  const auto& identity = file.localResumeIdentity();
  const auto digest = platform::sha256({reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()});
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.substr(0, 2), (std::string{"0123456789abcdef"[digest[0] >> 4], "0123456789abcdef"[digest[0] & 15]}));
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 2s);
  EXPECT_NE(LocalPlaybackResume::key(*FileByteSource::open(path)), key);
}

}  // namespace
}  // namespace tamsel::player
