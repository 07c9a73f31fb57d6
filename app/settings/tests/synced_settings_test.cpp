#include "app/settings/synced_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

using platform::DefaultsDictionary;
using platform::DefaultsValue;
using Key = SyncedSettings::Key;
using Strings = std::vector<std::string>;

// A store that is not the platform's: kept in a map, never observed.
class FakeStore final : public KeyValueStore {
 public:
  std::optional<DefaultsDictionary> dictionary(std::string_view key) const override {
    auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    const auto* d = found->second.get<DefaultsDictionary>();
    return d ? std::optional(*d) : std::nullopt;
  }
  void set(std::optional<DefaultsValue> value, std::string_view key) override {
    ++writes;
    if (value)
      entries.insert_or_assign(std::string(key), *value);
    else
      entries.erase(std::string(key));
  }
  bool synchronize() override { return true; }

  std::map<std::string, DefaultsValue, std::less<>> entries;
  int writes = 0;
};

DefaultsValue entry(double at, std::optional<DefaultsValue> v = std::nullopt) {
  DefaultsDictionary d{{"at", DefaultsValue(at)}};
  if (v) d.emplace("v", *v);
  return DefaultsValue(std::move(d));
}

const std::string languagesEntry = "settings.v1.languages.selected";
const std::string languagesStamp = "settings.sync.at.languages.selected";

struct SyncedSettingsTest : ::testing::Test {
  platform::testing::TempFolder temp{"synced-settings"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> defaults = *platform::UserDefaults::openIn(temp.path(), "group", clock);
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  double now = 5000;
  std::shared_ptr<SyncedSettings> synced = make(defaults, store);
  std::vector<Key> changes;
  Strings lines;

  std::shared_ptr<SyncedSettings> make(std::shared_ptr<platform::UserDefaults> suite, std::shared_ptr<KeyValueStore> kv) {
    auto made = SyncedSettings::make(std::move(suite), std::move(kv), [this] { return now; });
    made->onChange = [this](Key key) { changes.push_back(key); };
    made->log = [this](std::string_view line) { lines.emplace_back(line); };
    return made;
  }
  std::optional<DefaultsValue> local(std::string_view key) const { return defaults->objectForKey(key); }
};

TEST_F(SyncedSettingsTest, AFreshMachinePushesItsUnstampedValueWithTimeOne) {
  (void)defaults->set(Strings{"German", "English"}, "languages.selected");
  synced->start();
  EXPECT_EQ(store->entries.at(languagesEntry), entry(1, Strings{"German", "English"}));
  EXPECT_EQ(lines, Strings{"SETTINGS-SYNC languages.selected to the store"});
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(store->entries.size(), 1u);  // the two settings without a value stay out
}

TEST_F(SyncedSettingsTest, ANewerStoreValueReplacesTheLocalOneOnce) {
  (void)defaults->set(Strings{"English"}, "languages.selected");
  store->entries.insert_or_assign(languagesEntry, entry(1766100000.5, Strings{"French"}));
  synced->start();
  EXPECT_EQ(local("languages.selected"), DefaultsValue(Strings{"French"}));
  EXPECT_EQ(local(languagesStamp), DefaultsValue(1766100000.5));
  EXPECT_EQ(changes, std::vector<Key>{Key::languages});
  EXPECT_EQ(lines, Strings{"SETTINGS-SYNC languages.selected from another device"});
  synced->reconcile(Key::languages);  // agreed now: nothing more
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(SyncedSettingsTest, ReconcileEdgeCases) {
  // A newer entry without "v" removes the local value.
  (void)defaults->set(std::string("compact"), "tamsel.asr.historyLayout");
  store->entries.insert_or_assign("settings.v1.tamsel.asr.historyLayout", entry(300));
  synced->reconcile(Key::historyLayout);
  EXPECT_FALSE(local("tamsel.asr.historyLayout"));
  EXPECT_EQ(changes, std::vector<Key>{Key::historyLayout});

  // Equal values, store newer: only the stamp moves.
  changes.clear();
  lines.clear();
  (void)defaults->set(true, "tamsel.asr.personalVocabulary");
  (void)defaults->set(10.0, "settings.sync.at.tamsel.asr.personalVocabulary");
  store->entries.insert_or_assign("settings.v1.tamsel.asr.personalVocabulary", entry(20, true));
  synced->reconcile(Key::personalVocabulary);
  EXPECT_EQ(local("settings.sync.at.tamsel.asr.personalVocabulary"), DefaultsValue(20.0));
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(lines.empty());

  // Equal times, different values: nothing happens.
  store->entries.insert_or_assign("settings.v1.tamsel.asr.personalVocabulary", entry(20, false));
  const int writes = store->writes;
  synced->reconcile(Key::personalVocabulary);
  EXPECT_EQ(local("tamsel.asr.personalVocabulary"), DefaultsValue(true));
  EXPECT_EQ(store->writes, writes);
  EXPECT_TRUE(lines.empty());

  // The local side newer writes its own time, not the current one.
  (void)defaults->set(30.0, "settings.sync.at.tamsel.asr.personalVocabulary");
  synced->reconcile(Key::personalVocabulary);
  EXPECT_EQ(store->entries.at("settings.v1.tamsel.asr.personalVocabulary"), entry(30, true));
  EXPECT_EQ(lines, Strings{"SETTINGS-SYNC tamsel.asr.personalVocabulary to the store"});
}

TEST_F(SyncedSettingsTest, PublishedWritesOnlyWhatTheStoreLacks) {
  (void)defaults->set(Strings{"Dutch"}, "languages.selected");
  store->entries.insert_or_assign(languagesEntry, entry(900, Strings{"Dutch"}));
  synced->published(Key::languages);  // another machine made the same change: nothing written
  EXPECT_EQ(store->writes, 0);
  EXPECT_TRUE(lines.empty());

  (void)defaults->set(Strings{"Dutch", "Polish"}, "languages.selected");
  synced->published(Key::languages);
  EXPECT_EQ(store->entries.at(languagesEntry), entry(5000, Strings{"Dutch", "Polish"}));
  EXPECT_EQ(local(languagesStamp), DefaultsValue(5000.0));
  EXPECT_EQ(lines, Strings{"SETTINGS-SYNC published languages.selected"});

  // A removal travels as an entry without "v", which removes the value where it is reconciled.
  now = 6000;
  defaults->removeObject("languages.selected");
  synced->published(Key::languages);
  EXPECT_EQ(store->entries.at(languagesEntry), entry(6000));
  platform::testing::TempFolder otherFolder{"synced-settings-other"};
  auto other = *platform::UserDefaults::openIn(otherFolder.path(), "group", clock);
  (void)other->set(Strings{"Dutch"}, "languages.selected");
  make(other, store)->reconcile(Key::languages);
  EXPECT_FALSE(other->objectForKey("languages.selected"));
}

// A peer's "v" of another kind never reaches the defaults' readers; a non-finite or non-number
// "at" counts as 0.
TEST_F(SyncedSettingsTest, EntriesOfTheWrongKindAreRefused) {
  (void)defaults->set(Strings{"German"}, "languages.selected");
  (void)defaults->set(10.0, languagesStamp);
  store->entries.insert_or_assign(languagesEntry, entry(100, DefaultsValue(5)));
  store->entries.insert_or_assign("settings.v1.tamsel.asr.historyLayout", entry(100, DefaultsValue(true)));
  store->entries.insert_or_assign("settings.v1.tamsel.asr.personalVocabulary", entry(100, DefaultsValue("yes")));
  synced->start();
  EXPECT_EQ(local("languages.selected"), DefaultsValue(Strings{"German"}));
  EXPECT_FALSE(local("tamsel.asr.historyLayout"));
  EXPECT_FALSE(local("tamsel.asr.personalVocabulary"));
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_TRUE(line.ends_with("refused: not the setting's kind")) << line;

  lines.clear();
  for (DefaultsValue at : {DefaultsValue(std::numeric_limits<double>::infinity()), DefaultsValue("100")}) {
    DefaultsDictionary odd{{"at", at}, {"v", DefaultsValue(Strings{"French"})}};
    store->entries.insert_or_assign(languagesEntry, DefaultsValue(odd));
    synced->reconcile(Key::languages);
    EXPECT_EQ(local("languages.selected"), DefaultsValue(Strings{"German"}));
    EXPECT_EQ(store->entries.at(languagesEntry), entry(10, Strings{"German"}));  // the local side is newer
  }
}

// Over the platform's store: its external changes are observed, and only the keys a notice names
// are reconciled.
TEST_F(SyncedSettingsTest, ThePlatformStoresNoticesReconcileTheKeysTheyName) {
  platform::MemoryCloudNetwork network(clock);
  auto other = network.addDevice("A");
  auto own = network.addDevice("B");
  auto observed = make(defaults, std::make_shared<PlatformKeyValueStore>(own));
  observed->start();
  network.settle();
  // A local value that a reconciliation would push: it must stay local while other keys change.
  (void)defaults->set(true, "tamsel.asr.personalVocabulary");
  (void)defaults->set(50.0, "settings.sync.at.tamsel.asr.personalVocabulary");

  other->set(entry(100, std::string("interleaved")), "settings.v1.tamsel.asr.historyLayout");
  other->set(DefaultsValue("x"), "unrelated");
  network.settle();
  EXPECT_EQ(local("tamsel.asr.historyLayout"), DefaultsValue(std::string("interleaved")));
  EXPECT_EQ(changes, std::vector<Key>{Key::historyLayout});
  EXPECT_EQ(lines, Strings{"SETTINGS-SYNC tamsel.asr.historyLayout from another device"});
  EXPECT_FALSE(other->objectForKey("settings.v1.tamsel.asr.personalVocabulary"));

  // A store of another kind is not observed.
  auto fake = std::make_shared<FakeStore>();
  auto unobserved = make(defaults, fake);
  unobserved->start();
  EXPECT_EQ(changes.size(), 1u);
}

TEST(SyncedSettingsKeyTest, NamesFollowTheDefaultsKeys) {
  EXPECT_EQ(SyncedSettings::storeKey(Key::historyLayout), "settings.v1.tamsel.asr.historyLayout");
  EXPECT_EQ(SyncedSettings::timestampKey(Key::personalVocabulary), "settings.sync.at.tamsel.asr.personalVocabulary");
  EXPECT_EQ(SyncedSettings::parseKey("languages.selected"), Key::languages);
  EXPECT_EQ(SyncedSettings::parseKey("languages"), std::nullopt);
  FakeStore store;
  store.entries.insert_or_assign(languagesEntry, entry(1, Strings{"Thai"}));
  EXPECT_EQ(SyncedSettings::storeValue(Key::languages, store), DefaultsValue(Strings{"Thai"}));
  EXPECT_EQ(SyncedSettings::storeValue(Key::historyLayout, store), std::nullopt);
}

}  // namespace
}  // namespace tamsel::app
