// The folder backend in one process: stores over private replica folders and one shared folder,
// driven by flush() (an exchange now, its notices told before it returns).
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/cloud_kv/cloud_kv_factory.h"
#include "platform/cloud_kv/cloud_kv_folder.h"
#include "platform/cloud_kv/cloud_record.h"
#include "platform/cloud_kv/tests/cloud_test_support.h"
#include "platform/base/file.h"
#include "platform/testing/small_disk.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;
using Reason = CloudStoreChange::Reason;
using Notices = std::vector<CloudStoreChange>;

// The account setting, changed by the test while the stores run.
struct Setting {
  std::mutex mutex;
  std::optional<fs::path> folder;
  void set(std::optional<fs::path> to) {
    std::lock_guard lock(mutex);
    folder = std::move(to);
  }
  std::optional<fs::path> get() {
    std::lock_guard lock(mutex);
    return folder;
  }
};

// The keys of `notices`, which must all have `reason` (an exchange that runs on an inotify event
// may split what one flush would bring into two notices).
std::vector<std::string> keysOf(const Notices& notices, Reason reason) {
  std::vector<std::string> keys;
  for (const auto& notice : notices) {
    EXPECT_EQ(notice.reason, reason) << describe(notice);
    keys.insert(keys.end(), notice.keys.begin(), notice.keys.end());
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A private folder in memory where there is /dev/shm (the quota case writes a thousand files, each
// fsynced), else under /tmp; removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/tamsel-cloud-kv-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct FolderCloudStoreTest : ::testing::Test {
  ScratchFolder temp;
  fs::path shared = temp.path() / "shared";
  ManualClock clock;  // only polls run on it: the tests exchange with flush()
  Setting setting;
  std::vector<std::unique_ptr<HeardNotices>> heard;
  std::vector<CloudKeyValueStore::Observation> observations;

  void SetUp() override {
    fs::create_directory(shared);
    setting.set(shared);
  }
  std::shared_ptr<FolderCloudStore> open(const std::string& device, bool watch = true) {
    auto store = FolderCloudStore::open(FolderCloudSetup{.replicaFolder = temp.path() / device,
                                                         .flavour = "Tamsel",
                                                         .sharedFolder = [this] { return setting.get(); },
                                                         .pollInterval = std::chrono::seconds(5),
                                                         .watch = watch},
                                        clock);
    EXPECT_TRUE(store) << store.error().description();
    return store ? *store : nullptr;
  }
  HeardNotices& listen(CloudKeyValueStore& store) {
    heard.push_back(std::make_unique<HeardNotices>());
    observations.push_back(heard.back()->listen(store));
    return *heard.back();
  }
  fs::path fileOf(const std::string& key, const fs::path& folder) { return folder / "Tamsel" / cloudFileName(key); }
  // The value the shared folder holds for `key`, read by the record coder.
  std::optional<DefaultsValue> inFolder(const std::string& key) {
    std::ifstream file(fileOf(key, shared));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto record = decodeCloudFile(text);
    return record ? record->value : std::nullopt;
  }
};

TEST_F(FolderCloudStoreTest, WritesPastTheLimitsStayInTheReplicaWithAQuotaNotice) {
  auto a = open("a");
  auto b = open("b");
  auto& heardA = listen(*a);
  auto& heardB = listen(*b);
  struct Case {
    std::string key;
    DefaultsValue value;
    std::optional<DefaultsValue> inFolder;
    Notices notices;
  };
  const std::string key64(64, 'k');
  const std::string big(CloudStoreLimits::maxTotalBytes, 'x');
  for (std::size_t i = 0; i < CloudStoreLimits::maxKeys - 1; ++i) a->set(DefaultsValue(true), "key" + std::to_string(i));
  for (const Case& c : {Case{key64, DefaultsValue(1), DefaultsValue(1), {}},  // the 1024th key
                        Case{"one too many", DefaultsValue(1), std::nullopt, {{Reason::quotaViolation, {"one too many"}}}},
                        // Past 1 MiB: the folder keeps the value before.
                        Case{"key0", DefaultsValue(big), DefaultsValue(true), {{Reason::quotaViolation, {"key0"}}}}}) {
    a->set(c.value, c.key);
    a->flush();
    EXPECT_EQ(a->objectForKey(c.key), c.value) << c.key;  // the caller reads what it wrote
    EXPECT_EQ(inFolder(c.key), c.inFolder) << c.key;
    EXPECT_EQ(heardA.take(), c.notices) << c.key;
  }
  // Refused: nothing stored, nothing told.
  for (const std::string& key : {std::string(65, 'k'), std::string(), std::string("\xff")}) {
    a->set(DefaultsValue(1), key);
    EXPECT_FALSE(a->objectForKey(key));
  }
  a->flush();
  b->flush();
  EXPECT_FALSE(b->objectForKey("one too many"));
  EXPECT_EQ(b->objectForKey("key0"), DefaultsValue(true));  // the value before the held one
  EXPECT_EQ(b->dictionaryRepresentation().size(), CloudStoreLimits::maxKeys);
  heardB.take();
  // Room again: the held writes go at the next exchange.
  a->set(std::nullopt, "key1");
  a->set(std::nullopt, "key2");
  a->set(DefaultsValue(false), "key0");
  a->flush();
  b->flush();
  EXPECT_EQ(b->objectForKey("one too many"), DefaultsValue(1));
  EXPECT_EQ(b->objectForKey("key0"), DefaultsValue(false));
  EXPECT_TRUE(heardA.take().empty());
}

TEST_F(FolderCloudStoreTest, TheReplicaAnswersWhileTheFolderIsGoneAndPushesWhenItIsBack) {
  auto a = open("a");
  a->set(DefaultsValue("first"), "k");
  a->flush();
  auto b = open("b");
  auto& heardB = listen(*b);
  b->flush();
  EXPECT_EQ(heardB.take(), (Notices{{Reason::initialSync, {"k"}}}));

  const fs::path away = temp.path() / "unmounted";
  fs::rename(shared, away);
  a->set(DefaultsValue("offline"), "k");
  a->set(DefaultsValue(2), "new");
  a->flush();
  EXPECT_EQ(a->stringForKey("k"), "offline");
  EXPECT_FALSE(fs::exists(shared)) << "a missing share is waited for, never made in its place";
  EXPECT_TRUE(a->ubiquityIdentityToken());

  fs::rename(away, shared);
  a->flush();
  b->flush();
  EXPECT_EQ(b->stringForKey("k"), "offline");
  EXPECT_EQ(b->objectForKey("new"), DefaultsValue(2));
  EXPECT_EQ(keysOf(heardB.take(), Reason::server), (std::vector<std::string>{"k", "new"}));
}

// The replica and the shared folder on a disk that fills up: a change is held in memory and read
// back, synchronize() says the replica cannot be kept, the files keep the value they had whole (the
// other device reads it), and once space returns the change is kept and reaches the other device.
TEST_F(FolderCloudStoreTest, OnAFullDiskTheFilesStayWholeAndTheChangeGoesOutWhenSpaceReturns) {
  fs::path disk;
  if (!testing::onASmallDisk("128k", disk)) return;
  shared = disk / "shared";
  fs::create_directory(shared);
  setting.set(shared);
  auto onTheDisk = [&](const std::string& device) {
    return *FolderCloudStore::open(FolderCloudSetup{.replicaFolder = disk / device,
                                                    .flavour = "Tamsel",
                                                    .sharedFolder = [this] { return setting.get(); },
                                                    .pollInterval = std::chrono::seconds(5)},
                                   clock);
  };
  auto a = onTheDisk("a");
  auto b = onTheDisk("b");
  a->set(DefaultsValue("first"), "k");
  a->flush();
  b->flush();
  ASSERT_EQ(b->stringForKey("k"), "first");
  const fs::path replica = disk / "a" / "replica.json";
  const auto replicaBefore = readFileText(replica, file_limits::table).value_or("");

  const auto filler = testing::fillDisk(disk);
  a->set(DefaultsValue(std::string(6000, 's')), "k");
  a->flush();
  EXPECT_EQ(a->stringForKey("k"), std::string(6000, 's'));
  EXPECT_FALSE(a->synchronize()) << "the replica could not be kept, and synchronize() says so";
  EXPECT_EQ(readFileText(replica, file_limits::table).value_or(""), replicaBefore);
  EXPECT_EQ(inFolder("k"), DefaultsValue("first"));
  b->flush();
  EXPECT_EQ(b->stringForKey("k"), "first");

  fs::remove(filler);
  a->flush();
  EXPECT_TRUE(a->synchronize());
  b->flush();
  EXPECT_EQ(b->stringForKey("k"), std::string(6000, 's'));
}

TEST_F(FolderCloudStoreTest, ChangingTheFolderIsAnAccountChangeAndAReopenedReplicaKeepsItsValues) {
  const fs::path other = temp.path() / "other";
  fs::create_directory(other);
  std::string device;
  {
    auto a = open("a");
    device = a->deviceID();
    a->set(DefaultsValue("mine"), "k");
  }  // closing flushes
  // Another account's folder, filled by a machine of its own.
  setting.set(other);
  open("c")->set(DefaultsValue("theirs"), "j");
  setting.set(shared);
  auto a = open("a");
  EXPECT_EQ(a->deviceID(), device);
  EXPECT_EQ(a->stringForKey("k"), "mine");
  auto& heardA = listen(*a);
  a->flush();
  EXPECT_TRUE(heardA.take().empty()) << "a restart is no change";

  setting.set(other);
  a->flush();
  EXPECT_EQ(heardA.take(), (Notices{{Reason::accountChange, {"j"}}}));
  EXPECT_EQ(a->ubiquityIdentityToken(), other.string());
  EXPECT_TRUE(fs::exists(fileOf("k", other))) << "the replica's values follow it into the new folder";

  setting.set(std::nullopt);
  a->flush();
  EXPECT_EQ(heardA.take(), (Notices{{Reason::accountChange, {}}}));
  EXPECT_FALSE(a->ubiquityIdentityToken());
  a->set(DefaultsValue("alone"), "k");
  EXPECT_TRUE(a->synchronize());
  a->flush();
  EXPECT_EQ(a->stringForKey("k"), "alone");
  EXPECT_TRUE(heardA.take().empty());
}

TEST_F(FolderCloudStoreTest, WithoutFolderEventsThePollOnTheClockFindsTheChange) {
  auto a = open("a");
  auto b = open("b", /*watch=*/false);
  std::mutex mutex;
  std::condition_variable_any told;
  std::vector<CloudStoreChange> notices;
  auto observation = b->addObserver([&](const CloudStoreChange& change) {
    std::lock_guard lock(mutex);
    notices.push_back(change);
    told.notify_all();
  });
  b->flush();
  a->set(DefaultsValue("polled"), "k");
  a->flush();
  clock.advance(std::chrono::seconds(4));  // no poll due yet: nothing was queued
  EXPECT_FALSE(b->objectForKey("k"));
  clock.advance(std::chrono::seconds(1));
  std::unique_lock lock(mutex);
  // A bound for a failing run only: the poll was queued by the advance above.
  ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return !notices.empty(); }));
  EXPECT_EQ(notices, (Notices{{Reason::server, {"k"}}}));
  EXPECT_EQ(b->stringForKey("k"), "polled");
}

TEST_F(FolderCloudStoreTest, AReplicaThatDoesNotDecodeIsKeptAsideAndTheStoreStartsAsANewDevice) {
  std::string device;
  {
    auto a = open("a");
    device = a->deviceID();
    a->set(DefaultsValue(1), "k");
  }
  { std::ofstream(temp.path() / "a" / "replica.json") << "{\"format\": 1, \"device\""; }
  auto a = open("a");
  EXPECT_NE(a->deviceID(), device);
  EXPECT_TRUE(fs::exists(temp.path() / "a" / "replica.json.bad"));
  a->flush();
  EXPECT_EQ(a->objectForKey("k"), DefaultsValue(1)) << "the new device takes the values back from the folder";
}

// The player and the resident program in one process: two stores over one replica file. A write
// of one never waits for the other's exchange, not even one held in the middle of its part with the
// folder (a slow share), and each takes the other's writes from the file.
TEST_F(FolderCloudStoreTest, TwoStoresOverOneReplicaInOneProcessNeitherWaitsForTheOther) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  auto slow = FolderCloudStore::open(
      FolderCloudSetup{.replicaFolder = temp.path() / "machine",
                       .flavour = "Tamsel",
                       .sharedFolder = [&]() -> std::optional<fs::path> {
                         std::unique_lock lock(mutex);
                         inside = true;
                         changed.notify_all();
                         changed.wait(lock, [&] { return release; });
                         return shared;
                       },
                       .watch = false},
      clock);
  ASSERT_TRUE(slow);
  auto held = std::move(*slow);
  auto other = open("machine");
  EXPECT_EQ(other->deviceID(), held->deviceID()) << "one machine, one device";
  auto& heardHeld = listen(*held);
  auto& heardOther = listen(*other);

  held->set(DefaultsValue("first"), "held");  // queues an exchange, which stops at the share
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  other->set(DefaultsValue(1), "other");
  other->flush();
  EXPECT_EQ(other->stringForKey("held"), "first");
  EXPECT_EQ(inFolder("held"), DefaultsValue("first")) << "the held store's write goes out with the other's exchange";
  EXPECT_EQ(heardOther.take(), (Notices{{Reason::server, {"held"}}})) << "the write merged from the file";
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  held->flush();
  EXPECT_EQ(held->objectForKey("other"), DefaultsValue(1));
  EXPECT_EQ(heardHeld.take(), (Notices{{Reason::initialSync, {"other"}}}));

  // Both write one key in turn and at once from two threads: each write lands on the newest, so
  // none is lost and both end on the last.
  held->set(DefaultsValue("a"), "same");
  other->set(DefaultsValue("b"), "same");
  constexpr int kWrites = 100;
  std::thread writer([&] {
    for (int n = 0; n < kWrites; ++n) held->set(DefaultsValue(n), "held" + std::to_string(n));
  });
  for (int n = 0; n < kWrites; ++n) other->set(DefaultsValue(n), "other" + std::to_string(n));
  writer.join();
  held->flush();
  other->flush();
  for (auto* store : {held.get(), other.get()}) {
    EXPECT_EQ(store->stringForKey("same"), "b");
    for (int n = 0; n < kWrites; ++n) {
      EXPECT_EQ(store->objectForKey("held" + std::to_string(n)), DefaultsValue(n)) << n;
      EXPECT_EQ(store->objectForKey("other" + std::to_string(n)), DefaultsValue(n)) << n;
    }
  }
  EXPECT_EQ(inFolder("same"), DefaultsValue("b"));
  observations.clear();
  held.reset();  // closing exchanges once more: neither waits for the other
  other.reset();
}

TEST_F(FolderCloudStoreTest, TheFactoryTakesTheEnvironmentFirstThenTheSetting) {
  auto suite = UserDefaults::openIn(temp.path() / "config", "standard", clock);
  ASSERT_TRUE(suite);
  EXPECT_FALSE(configuredCloudFolder(nullptr, suite->get()));
  (void)(*suite)->set("/mnt/sync/", kCloudFolderKey);
  EXPECT_EQ(configuredCloudFolder(nullptr, suite->get()), fs::path("/mnt/sync/"));
  EXPECT_EQ(configuredCloudFolder("/env/folder", suite->get()), fs::path("/env/folder"));
  EXPECT_EQ(configuredCloudFolder("", suite->get()), fs::path("/mnt/sync/"));
  EXPECT_FALSE(configuredCloudFolder("relative/folder", suite->get()));
  (void)(*suite)->set("", kCloudFolderKey);
  EXPECT_FALSE(configuredCloudFolder(nullptr, suite->get()));
}

}  // namespace
}  // namespace tamsel::platform
