// Two player stores over one in-memory cloud network, each with its own defaults suite.
#include "player/session/player_cloud_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/testing/temp_folder.h"
#include "player/session/property_list.h"

namespace tamsel::player {
namespace {

using namespace std::chrono_literals;
using platform::DefaultsData;
using platform::DefaultsDictionary;
using platform::DefaultsValue;

struct Machine {
  std::shared_ptr<platform::CloudKeyValueStore> cloud;
  std::shared_ptr<platform::UserDefaults> defaults;
  double now = 1000;  // seconds since 1970
  std::shared_ptr<PlayerCloudStore> store;
};

struct PlayerCloudStoreTest : ::testing::Test {
  platform::testing::TempFolder folder{"player-cloud"};
  platform::ManualClock clock;
  platform::MemoryCloudNetwork network{clock};
  Machine a = machine("A");
  Machine b = machine("B");

  Machine machine(const std::string& name) {
    Machine m;
    m.cloud = network.addDevice(name);
    m.defaults = *platform::UserDefaults::openIn(folder.path() / name, "player", clock);
    return m;
  }
  PlayerCloudStore& store(Machine& m) {
    if (!m.store) {
      m.store = PlayerCloudStore::make(m.defaults, [cloud = m.cloud] { return cloud; },
                                       [&m] { return platform::Date(std::chrono::duration_cast<platform::Date::duration>(
                                                  std::chrono::duration<double>(m.now))); });
    }
    return *m.store;
  }
  void prepare(Machine& m) {
    network.settle();
    platform::async::spawn(platform::async::Executor::pool(), store(m).prepare()).wait();
    network.settle();
  }
  static DefaultsDictionary entry(const platform::CloudKeyValueStore& cloud, const std::string& key) {
    const auto data = cloud.dataForKey(key + ".v2");
    if (!data) return {};
    return *readPropertyListEntry(*data);
  }
  static DefaultsData encode(DefaultsDictionary fields) { return *writeBinaryPropertyList(std::move(fields)); }
};

TEST_F(PlayerCloudStoreTest, AWriteIsStampedLocallyAndMirrored) {
  store(a).set(DefaultsValue("original"), "player.prefs.audio");
  EXPECT_EQ(a.defaults->stringForKey("player.prefs.audio"), "original");
  EXPECT_EQ(a.defaults->doubleForKey("player.prefs.audio.modified"), 1000);
  prepare(a);
  EXPECT_EQ(a.cloud->stringForKey("player.prefs.audio"), "original");

  // The cloud's bytes as an independent reader sees them.
  const std::string path = (folder.path() / "entry.plist").string();
  const auto data = *a.cloud->dataForKey("player.prefs.audio.v2");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  const std::string command = std::string(TAMSEL_PYTHON) + " -c \"import plistlib,json,sys; print(json.dumps(plistlib.load(open('" + path +
                              "','rb')), sort_keys=True))\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  ::pclose(pipe);
  EXPECT_STREQ(line, "{\"deleted\": false, \"modified\": 1000.0, \"value\": \"original\"}\n");

  // The other machine takes it.
  prepare(b);
  EXPECT_EQ(b.defaults->stringForKey("player.prefs.audio"), "original");
  EXPECT_EQ(b.defaults->doubleForKey("player.prefs.audio.modified"), 1000);
}

TEST_F(PlayerCloudStoreTest, NewestWriteWinsAndADeletionTravels) {
  prepare(a);
  prepare(b);
  a.now = 2000;
  store(a).set(DefaultsValue("original"), "player.prefs.audio");
  b.now = 1500;  // older, though written later
  store(b).set(DefaultsValue("myLanguages"), "player.prefs.audio");
  prepare(a);
  prepare(b);
  prepare(a);
  // The older write may have reached the server last, which has a put the newer one back: b merges
  // once more after that (a notice's merge runs on b's own queue, which settle() does not wait for).
  prepare(b);
  EXPECT_EQ(a.defaults->stringForKey("player.prefs.audio"), "original");
  EXPECT_EQ(b.defaults->stringForKey("player.prefs.audio"), "original");

  b.now = 2500;
  store(b).set(std::nullopt, "player.prefs.audio");
  EXPECT_FALSE(b.defaults->objectForKey("player.prefs.audio"));
  EXPECT_EQ(b.defaults->doubleForKey("player.prefs.audio.modified"), 2500);
  prepare(b);
  EXPECT_FALSE(b.cloud->objectForKey("player.prefs.audio"));
  const auto fields = entry(*b.cloud, "player.prefs.audio");
  EXPECT_EQ(fields.at("value"), DefaultsValue(""));
  EXPECT_EQ(fields.at("deleted"), DefaultsValue(true));
  prepare(a);
  EXPECT_FALSE(a.defaults->objectForKey("player.prefs.audio"));
  EXPECT_EQ(a.defaults->doubleForKey("player.prefs.audio.modified"), 2500);
}

TEST_F(PlayerCloudStoreTest, CloudEntriesMergeByTime) {
  const std::string key = "player.prefs.subtitleLanguage";
  (void)a.defaults->set(DefaultsValue("French"), key);
  (void)a.defaults->set(500.0, key + ".modified");
  struct Case {
    const char* name;
    DefaultsData cloud;
    std::optional<DefaultsValue> local;
    double time;
  };
  const Case cases[] = {
      {"same time: local stays", encode({{"value", "German"}, {"modified", 500.0}}), DefaultsValue("French"), 500},
      {"a second newer replaces", encode({{"value", "German"}, {"modified", 501.0}}), DefaultsValue("German"), 501},
      {"not a property list: skipped", DefaultsData{1, 2, 3}, DefaultsValue("German"), 501},
      {"no time: skipped", encode({{"value", "Dutch"}}), DefaultsValue("German"), 501},
      {"an integer time: skipped", encode({{"value", "Dutch"}, {"modified", 900}}), DefaultsValue("German"), 501},
      {"deleted removes", encode({{"value", ""}, {"modified", 600.0}, {"deleted", true}}), std::nullopt, 600},
  };
  for (const auto& c : cases) {
    a.cloud->setData(c.cloud, key + ".v2");
    prepare(a);
    EXPECT_EQ(a.defaults->objectForKey(key), c.local) << c.name;
    EXPECT_EQ(a.defaults->doubleForKey(key + ".modified"), c.time) << c.name;
  }
  // The unreadable entry was left as it was, not overwritten by the merge.
  a.cloud->setData({1, 2, 3}, key + ".v2");
  prepare(a);
  EXPECT_EQ(a.cloud->dataForKey(key + ".v2"), (DefaultsData{1, 2, 3}));
}

TEST_F(PlayerCloudStoreTest, OlderPlainEntriesAndForeignKeys) {
  a.cloud->set(DefaultsValue(true), "player.prefs.asked");
  a.cloud->set(DefaultsValue(true), "player.prefs.tmdb");
  (void)a.defaults->set(false, "player.prefs.tmdb");
  (void)a.defaults->set(10.0, "player.prefs.tmdb.modified");
  (void)a.defaults->set(0.5, "player.volume");
  a.cloud->set(DefaultsValue(DefaultsDictionary{{"at", 1.0}, {"v", std::vector<std::string>{"German", "French"}}}),
               "settings.v1.languages.selected");
  prepare(a);
  EXPECT_EQ(a.defaults->objectForKey("player.prefs.asked"), DefaultsValue(true));
  // Pushed back in the entry form with no time of its own.
  EXPECT_EQ(entry(*a.cloud, "player.prefs.asked").at("modified"), DefaultsValue(0.0));
  EXPECT_EQ(a.defaults->objectForKey("player.prefs.tmdb"), DefaultsValue(false));  // it has a time
  EXPECT_EQ(a.defaults->stringArrayForKey("player.spokenLanguages"), (std::vector<std::string>{"German", "French"}));
  EXPECT_FALSE(a.cloud->objectForKey("player.volume"));
  EXPECT_FALSE(a.cloud->objectForKey("player.spokenLanguages"));
  EXPECT_FALSE(a.cloud->objectForKey("player.spokenLanguages.v2"));
  EXPECT_EQ(entry(*a.cloud, "player.prefs.tmdb").at("value"), DefaultsValue(false));
}

TEST_F(PlayerCloudStoreTest, AChoiceEntryAbove4096BytesStaysLocal) {
  // The data sizes whose entry is exactly 4,096 bytes as written, and 4,097 as the merge pushes it
  // (without "deleted").
  const auto size = [](std::size_t n, bool written) {
    DefaultsDictionary fields{{"value", DefaultsData(n, 7)}, {"modified", 1000.0}};
    if (written) fields.emplace("deleted", false);
    return encode(std::move(fields)).size();
  };
  std::size_t fits = 0;
  std::size_t big = 0;
  for (std::size_t n = 3900; n < 4200; ++n) {
    if (size(n, true) == PlayerCloudStore::kMaxChoiceEntryBytes) fits = n;
    if (size(n, false) == PlayerCloudStore::kMaxChoiceEntryBytes + 1) big = n;
  }
  ASSERT_TRUE(fits && big);
  store(a).set(DefaultsValue(DefaultsData(fits, 7)), "player.choices.fits");
  store(a).set(DefaultsValue(DefaultsData(big, 7)), "player.choices.big");
  prepare(a);
  EXPECT_TRUE(a.cloud->objectForKey("player.choices.fits.v2"));
  EXPECT_FALSE(a.cloud->objectForKey("player.choices.big.v2"));
  EXPECT_FALSE(a.cloud->objectForKey("player.choices.big"));
  EXPECT_EQ(a.defaults->dataForKey("player.choices.big")->size(), big);
}

TEST_F(PlayerCloudStoreTest, TheCloudKeepsTheNewest100Titles) {
  // 101 titles in the cloud; "t100" and "t99" tie for oldest, and "t100" sorts first, so it stays.
  for (int i = 0; i < 101; ++i) {
    const std::string key = "player.choices.t" + std::to_string(i);
    const double time = i >= 99 ? 1.0 : 100.0 + i;
    a.cloud->setData(encode({{"value", DefaultsData{1}}, {"modified", time}}), key + ".v2");
    a.cloud->set(DefaultsValue(DefaultsData{1}), key);
  }
  prepare(a);
  EXPECT_FALSE(a.cloud->objectForKey("player.choices.t99"));
  EXPECT_FALSE(a.cloud->objectForKey("player.choices.t99.v2"));
  EXPECT_TRUE(a.cloud->objectForKey("player.choices.t100.v2"));
  EXPECT_TRUE(a.cloud->objectForKey("player.choices.t0.v2"));
  // The local side took all of them; a new local title pushes out the oldest remaining one.
  EXPECT_TRUE(a.defaults->objectForKey("player.choices.t99"));
  store(a).set(DefaultsValue(DefaultsData{2}), "player.choices.new");
  prepare(a);
  EXPECT_TRUE(a.cloud->objectForKey("player.choices.new.v2"));
  EXPECT_FALSE(a.cloud->objectForKey("player.choices.t100.v2"));
  EXPECT_FALSE(a.cloud->objectForKey("player.choices.t99.v2"));  // the merge pushes only the newest 100
}

TEST_F(PlayerCloudStoreTest, AValueNoPropertyListHoldsIsStoredNowhere) {
  store(a).set(DefaultsValue(std::int64_t{-1}), "player.prefs.odd");
  store(a).set(DefaultsValue(std::string("a\0b", 3)), "player.prefs.odd");
  prepare(a);
  EXPECT_FALSE(a.defaults->objectForKey("player.prefs.odd"));
  EXPECT_FALSE(a.defaults->objectForKey("player.prefs.odd.modified"));
  EXPECT_FALSE(a.cloud->objectForKey("player.prefs.odd.v2"));
}

}  // namespace
}  // namespace tamsel::player
