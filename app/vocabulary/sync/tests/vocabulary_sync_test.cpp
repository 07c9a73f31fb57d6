// The synchronisation service: two machines, each with its own temporary container, over the
// in-memory cloud network; the bucket hash against python3; the rewrite rule, unreadable buckets,
// a file changed under a merge, the counting of dictations and the file watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/vocabulary/sync/vocabulary_sync.h"
#include "engine/vocabulary/dictation_vocabulary.h"
#include "engine/vocabulary/word_key.h"
#include "platform/base/file.h"
#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/testing/small_disk.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

using namespace std::chrono_literals;
using engine::vocabulary::DictationVocabulary;
namespace fs = std::filesystem;

const Date kStart = *engine::vocabulary::parseDate("2025-03-14T09:00:00Z");

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

std::size_t countWith(const std::vector<std::string>& lines, std::string_view text) {
  return std::ranges::count_if(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// One machine: a container (its own temporary one, or `container`), a device of the network, the
// service and the engine adapter's edits.
struct Machine {
  Machine(const std::string& name, platform::MemoryCloudNetwork& network, platform::Clock& clock, const Date& now,
          std::optional<fs::path> container = std::nullopt)
      : folder("vocabulary-sync-" + name), container(container.value_or(folder.path())), store(network.addDevice(name)) {
    sync = VocabularySync::make({.appGroup = "group",
                                 .container = this->container,
                                 .store = store,
                                 .clock = clock,
                                 .now = [&now] { return now; },
                                 .log = [this](const std::string& line) { log.add(line); },
                                 .keepWordsInLog = true,
                                 .beforeReread = [this] {
                                   if (beforeReread) beforeReread();
                                 }});
    vocabulary = std::make_unique<DictationVocabulary>(DictationVocabulary::Environment{
        .container = this->container,
        .voiceRoot = this->container / "Voice",
        .log = [this](const std::string& line) { edits.add(line); },
        .now = [&now] { return now; },
        .keepWordsInLog = true});
  }
  // Waits until the service's queue has run everything queued so far.
  void drain() {
    if (!sync) return;
    std::promise<void> done;
    sync->enqueue([&] { done.set_value(); });
    done.get_future().wait();
  }
  std::string file() const { return platform::readFileText(sync->fileURL(), platform::file_limits::table).value_or(""); }

  platform::testing::TempFolder folder;
  fs::path container;
  std::shared_ptr<platform::CloudKeyValueStore> store;
  Lines log;
  Lines edits;  // the engine adapter's lines ("VOCAB: …")
  std::function<void()> beforeReread;
  std::shared_ptr<VocabularySync> sync;
  std::unique_ptr<DictationVocabulary> vocabulary;
};

struct VocabularySyncTest : ::testing::Test {
  platform::ManualClock clock;
  platform::MemoryCloudNetwork network{clock};
  Date now = kStart;
  Machine a{"a", network, clock, now};
  Machine b{"b", network, clock, now};

  // Messages delivered and every merge they started run, until the machines are quiet.
  void exchange() {
    for (int round = 0; round < 4; ++round) {
      clock.advance(1ms);
      network.settle();
      a.drain();
      b.drain();
    }
  }
  void startBoth() {
    a.sync->start();
    b.sync->start();
    a.drain();
    b.drain();
    exchange();
  }
};

TEST(VocabularySyncBuckets, FNV1aAgreesWithPython) {
  const std::vector<std::string> keys = {"", "iphone", "kafka", "caf\u00e9", "new york", "node.js", "ac/dc"};
  std::string script = "import sys\nfor k in sys.argv[1:]:\n  h=2166136261\n  for b in k.encode():\n"
                       "    h=((h^b)*16777619)%2**32\n  print(h%64)\n";
  platform::testing::TempFolder folder("vocabulary-fnv");
  std::ofstream(folder.path() / "fnv.py") << script;
  std::string command = std::string(TAMSEL_PYTHON) + " " + (folder.path() / "fnv.py").string();
  for (const auto& key : keys) command += " '" + key + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  for (const auto& key : keys) {
    int expected = -1;
    ASSERT_EQ(std::fscanf(pipe, "%d", &expected), 1);
    EXPECT_EQ(VocabularySync::bucket(key), expected) << key;
  }
  ::pclose(pipe);
  EXPECT_EQ(VocabularySync::bucket(""), 5);
  EXPECT_EQ(VocabularySync::bucket("iphone"), VocabularySync::bucket(engine::vocabulary::wordKey("iPhone")));
  EXPECT_EQ(VocabularySync::bucketKey(10), "vocabulary.v1.0a");
  EXPECT_EQ(VocabularySync::bucketKey(63), "vocabulary.v1.3f");
  EXPECT_EQ(VocabularySync::reasonName(2), "QUOTA-VIOLATION");
  EXPECT_EQ(VocabularySync::reasonName(9), "9");
}

TEST(VocabularySyncPlan, WritesOnlyBucketsWhoseRecordsDifferAndYieldsToAPutBack) {
  const VocabularyMerge::Records records =
      VocabularyMerge::records(PersonalVocabulary({{.spelling = "Kafka", .added = kStart}}, std::nullopt));
  const int n = VocabularySync::bucket("kafka");
  const std::string compact = *VocabularyMerge::vocabulary(records).compact();
  std::map<int, VocabularySync::Rewrite> rewrites;

  // Another machine's bytes with the same records (pretty rather than compact): left as they are.
  const std::string pretty = *VocabularyMerge::vocabulary(records).encoded();
  auto plan = VocabularySync::plan(records, {{n, pretty}}, {}, rewrites);
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_EQ(plan.bytes, std::int64_t(pretty.size()));

  // A missing bucket is written; a stray bucket without wanted records is removed.
  const int stray = (n + 1) % VocabularySync::buckets;
  plan = VocabularySync::plan(records, {{stray, compact}}, {}, rewrites);
  EXPECT_EQ(plan.writes, (std::map<int, VocabularySync::Bytes>{{n, compact}, {stray, std::nullopt}}));
  EXPECT_EQ(plan.bytes, std::int64_t(compact.size()));
  EXPECT_EQ(rewrites.at(n), (VocabularySync::Rewrite{std::nullopt, compact}));

  // The bucket put back as it was before that write: yielded, not written again.
  plan = VocabularySync::plan(records, {}, {}, rewrites);
  EXPECT_EQ(plan.yielded, std::vector<int>{n});
  EXPECT_TRUE(plan.writes.empty());
  // An unreadable bucket is never written, and its size still counts.
  plan = VocabularySync::plan({}, {{n, "garbage"}}, {n}, rewrites);
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_EQ(plan.bytes, 7);

  // Records that cannot be encoded (a weight no JSON holds) leave the key's value as it is.
  const auto unencodable = VocabularyMerge::records(PersonalVocabulary(
      {{.spelling = "Kafka", .weight = std::numeric_limits<double>::infinity()}}, std::nullopt));
  plan = VocabularySync::plan(unencodable, {{n, compact}}, {}, rewrites);
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_EQ(plan.unencodable, std::vector<int>{n});
  EXPECT_EQ(plan.bytes, std::int64_t(compact.size()));
}

TEST_F(VocabularySyncTest, TwoMachinesConvergeOnAddedRemovedAndReAddedWords) {
  startBoth();
  auto started = a.log.take();
  ASSERT_FALSE(started.empty());
  EXPECT_TRUE(started[0].starts_with("VOCAB-SYNC started: device=" + a.sync->deviceID() + " file=")) << started[0];
  EXPECT_TRUE(started[0].ends_with(" cloud-store-synced=true cloud-folder=true")) << started[0];
  EXPECT_EQ(countWith(started, "VOCAB-SYNC merge launch: file 0+0t, store 0+0t (0 B) \u2192 0+0t;"), 1u);

  // An add on A reaches B's file and its page's list.
  now += 1s;
  ASSERT_EQ(a.vocabulary->add({"Kafka", "Rust"}), (std::vector<std::string>{"Kafka", "Rust"}));
  a.sync->sync("file");
  exchange();
  const auto heard = b.log.take();
  EXPECT_EQ(b.vocabulary->allSpellings(), (std::vector<std::string>{"Kafka", "Rust"})) << ::testing::PrintToString(heard);
  // The two words' buckets may arrive as one notice or two.
  EXPECT_GE(countWith(heard, "store changed externally: reason=server keys="), 1u);
  EXPECT_GE(countWith(heard, "wrote=true"), 1u);

  // A remove on B reaches A.
  now += 10s;
  b.vocabulary->remove({"Rust"});
  b.sync->sync("file");
  exchange();
  EXPECT_EQ(a.vocabulary->allSpellings(), std::vector<std::string>{"Kafka"});

  // Removed and added back within one second on A: the word stays everywhere.
  a.vocabulary->remove({"Kafka"});
  a.sync->sync("file");
  exchange();
  EXPECT_TRUE(b.vocabulary->allSpellings().empty());
  a.vocabulary->add({"Kafka"});
  a.sync->sync("file");
  exchange();
  b.sync->sync("file");
  a.sync->sync("file");
  exchange();
  EXPECT_EQ(a.vocabulary->allSpellings(), std::vector<std::string>{"Kafka"});
  EXPECT_EQ(b.vocabulary->allSpellings(), std::vector<std::string>{"Kafka"});
  EXPECT_EQ(a.file(), b.file());

  // Nothing changed: no line.
  a.log.take();
  a.sync->sync("file");
  a.drain();
  EXPECT_TRUE(a.log.take().empty());
}

TEST_F(VocabularySyncTest, YieldsToAnOlderPeerThatPutsItsValueBack) {
  startBoth();
  now += 1s;
  a.vocabulary->add({"Kafka"});
  a.sync->sync("file");
  exchange();
  const std::string key = VocabularySync::bucketKey(VocabularySync::bucket("kafka"));
  ASSERT_TRUE(network.serverValues().contains(key));

  // An older build on B keeps its own copy: it removes the key again, behind the service's back.
  a.log.take();
  b.store->removeObject(key);
  exchange();
  auto lines = a.log.take();
  EXPECT_EQ(countWith(lines, "VOCAB-SYNC run external(server): yielding " + key +
                                 " to a peer that put back what our last write replaced (an older build: it keeps its own"
                                 " copy or drops a field); not rewriting until the store or this device's copy changes"),
            1u) << ::testing::PrintToString(lines);
  EXPECT_FALSE(network.serverValues().contains(key));
  a.sync->sync("file");
  exchange();
  EXPECT_FALSE(network.serverValues().contains(key)) << "rewritten without a change";

  // This machine's copy changes: it writes again.
  now += 1s;
  b.sync.reset();  // B stays an older build from here on
  a.vocabulary->add({"kafka2"});
  a.vocabulary->remove({"Kafka"});
  now += 1s;
  a.vocabulary->add({"Kafka"});
  a.sync->sync("file");
  exchange();
  EXPECT_TRUE(network.serverValues().contains(key));
}

TEST_F(VocabularySyncTest, AnUnreadableBucketIsNeverOverwritten) {
  // A word of bucket 5, the bucket of the empty key.
  std::string word;
  for (int i = 0; word.empty(); ++i) {
    if (VocabularySync::bucket("w" + std::to_string(i)) == 5) word = "w" + std::to_string(i);
  }
  const std::string key = VocabularySync::bucketKey(5);
  b.store->setData(platform::DefaultsData{'n', 'o', 't', ' ', 'j', 's', 'o', 'n'}, key);
  exchange();
  a.vocabulary->add({word});
  a.sync->start();
  a.drain();
  exchange();
  a.sync->sync("file");
  a.drain();
  const auto lines = a.log.take();
  EXPECT_GE(countWith(lines, "VOCAB-SYNC run launch: bucket vocabulary.v1.05 unreadable (8 bytes), left alone: "), 1u);
  EXPECT_GE(countWith(lines, "VOCAB-SYNC run file: bucket vocabulary.v1.05 unreadable (8 bytes), left alone: "), 1u);
  auto value = a.store->dataForKey(key);
  ASSERT_TRUE(value);
  EXPECT_EQ(std::string(value->begin(), value->end()), "not json");
}

TEST_F(VocabularySyncTest, AFileChangedDuringTheMergeIsNeverOverwritten) {
  a.sync->start();
  a.drain();
  a.log.take();
  int edits = 0;
  a.beforeReread = [&] {
    now += 1s;
    a.vocabulary->add({"edit" + std::to_string(++edits)});
  };
  std::ofstream(a.sync->fileURL()) << R"({"schema":1,"entries":[{"spelling":"Kafka","source":"manual"}]})";
  a.sync->sync("file");
  a.drain();
  const auto lines = a.log.take();
  EXPECT_EQ(countWith(lines, "VOCAB-SYNC run file: file changed during the merge, again"), 3u);
  EXPECT_EQ(countWith(lines, "VOCAB-SYNC run file: file keeps changing, giving up until the next change"), 1u);
  EXPECT_EQ(edits, 4);  // four attempts, each with an edit of its own, none lost
  EXPECT_EQ(a.vocabulary->allSpellings().size(), 5u);
  EXPECT_TRUE(network.serverValues().empty() || !a.store->dataForKey(VocabularySync::bucketKey(VocabularySync::bucket("edit4"))));

  // The next trigger without edits gets through.
  a.beforeReread = {};
  a.sync->sync("file");
  a.drain();
  EXPECT_EQ(countWith(a.log.take(), "wrote=true"), 1u);
}

TEST_F(VocabularySyncTest, ABucketArrivingDuringTheMergeIsNotWrittenOver) {
  a.sync->start();
  a.drain();
  a.log.take();
  a.vocabulary->add({"Zed", "Kafka"});  // out of key order: the merge rewrites the file
  // Another machine's word lands in the store between the merge's read of the store and its writes.
  std::string word;
  for (int i = 0; word.empty(); ++i) {
    const std::string candidate = "w" + std::to_string(i);
    const int n = VocabularySync::bucket(candidate);
    if (n != VocabularySync::bucket("kafka") && n != VocabularySync::bucket("zed")) word = candidate;
  }
  const std::string key = VocabularySync::bucketKey(VocabularySync::bucket(word));
  const std::string value = *PersonalVocabulary({{.spelling = word, .added = kStart}}, std::nullopt).compact();
  a.beforeReread = [&] { a.store->setData(platform::DefaultsData(value.begin(), value.end()), key); };
  a.sync->sync("file");
  a.drain();
  EXPECT_EQ(countWith(a.log.take(), "VOCAB-SYNC run file: bucket " + key + " changed during the merge, left for the next run"), 1u);
  auto held = a.store->dataForKey(key);
  ASSERT_TRUE(held);
  EXPECT_EQ(std::string(held->begin(), held->end()), value);
  // The next run takes the word in.
  a.beforeReread = {};
  a.sync->sync("external(server)");
  a.drain();
  EXPECT_EQ(a.vocabulary->allSpellings().size(), 3u);
}

TEST_F(VocabularySyncTest, DictationsCountTheirVocabularyWords) {
  a.vocabulary->add({"Kafka", "Rust", "Zig"});
  a.sync->start();
  a.drain();
  a.log.take();
  const std::string before = a.file();
  a.sync->recordDictation("nothing of the vocabulary here");
  a.drain();
  EXPECT_TRUE(a.log.take().empty());
  EXPECT_EQ(a.file(), before);

  a.sync->recordDictation("Rust and kafka, then rust again");
  a.drain();
  const auto lines = a.log.take();
  EXPECT_EQ(countWith(lines, "VOCAB-SYNC dictation device=" + a.sync->deviceID() + " counted Kafka+1 Rust+2"), 1u);
  EXPECT_EQ(countWith(lines, "VOCAB-SYNC merge dictation: "), 1u);
  const auto document = *PersonalVocabulary::decode(a.file());
  for (const auto& entry : document.entries) {
    const std::int64_t expected = entry.spelling == "Rust" ? 2 : entry.spelling == "Kafka" ? 1 : 0;
    EXPECT_EQ(entry.dictatedTotal(), expected) << entry.spelling;
  }

  // A change under the count: counted again on the new content, nothing lost.
  bool once = true;
  a.beforeReread = [&] {
    if (std::exchange(once, false)) a.vocabulary->add({"Go"});
  };
  a.sync->recordDictation("Zig");
  a.drain();
  a.drain();
  EXPECT_EQ(countWith(a.log.take(), "dictation: file changed while counting, retrying"), 1u);
  const auto after = *PersonalVocabulary::decode(a.file());
  EXPECT_EQ(after.entries.size(), 4u);
  EXPECT_TRUE(std::ranges::any_of(after.entries, [](const auto& e) { return e.spelling == "Zig" && e.dictatedTotal() == 1; }));
}

TEST_F(VocabularySyncTest, TheFileWatcherRunsAMergeAfterTheEditsSettle) {
  a.sync->start();
  a.drain();
  a.log.take();
  const std::size_t waiting = clock.pendingWakes();
  a.vocabulary->add({"Kafka"});
  // The folder's event reaches the queue on inotify's time; the delay then runs on the test's clock.
  for (int i = 0; i < 500 && clock.pendingWakes() == waiting; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(clock.pendingWakes(), waiting);
  a.drain();
  clock.advance(299ms);
  a.drain();
  EXPECT_TRUE(a.log.take().empty());
  clock.advance(1ms);
  a.drain();
  const auto lines = a.log.take();
  EXPECT_EQ(countWith(lines, "VOCAB-SYNC merge file: "), 1u);
  EXPECT_TRUE(a.store->dataForKey(VocabularySync::bucketKey(VocabularySync::bucket("kafka"))));
}

// A's container on a disk that fills up: an edit there fails and says so, adding nothing; a merge
// bringing B's word fails to write the file, says so once however often it is tried, and leaves
// the file whole; once space returns the next try writes the merged file, with nothing lost.
TEST(VocabularySyncFullDisk, TheFileWriteFailsOnceKeepsTheFileAndIsWrittenWhenSpaceReturns) {
  fs::path disk;
  if (!platform::testing::onASmallDisk("256k", disk)) return;
  platform::ManualClock clock;
  platform::MemoryCloudNetwork network{clock};
  Date now = kStart;
  Machine a{"a", network, clock, now, disk};
  Machine b{"b", network, clock, now};
  auto exchange = [&](std::chrono::milliseconds step = 1ms) {
    for (int round = 0; round < 4; ++round) {
      clock.advance(step);
      network.settle();
      a.drain();
      b.drain();
    }
  };
  a.sync->start();
  b.sync->start();
  ASSERT_EQ(a.vocabulary->add({"Rust"}), std::vector<std::string>{"Rust"});
  a.sync->sync("file");
  exchange();
  ASSERT_EQ(b.vocabulary->allSpellings(), std::vector<std::string>{"Rust"});
  const std::string whole = a.file();
  a.log.take();
  a.edits.take();

  const auto filler = platform::testing::fillDisk(disk);
  EXPECT_TRUE(a.vocabulary->add({"Go"}).empty()) << "an add on a full disk reported as done";
  EXPECT_EQ(countWith(a.edits.take(), "VOCAB: cannot save " + (disk / "vocabulary" / "vocabulary.json").string()), 1u);
  now += 1s;
  b.vocabulary->add({"Kafka"});
  b.sync->sync("file");
  exchange();
  for (int retry = 0; retry < 3; ++retry) exchange(VocabularySync::fileRetryDelay);
  b.vocabulary->add({"Zig"});
  b.sync->sync("file");
  a.sync->recordDictation("Rust, said on the full disk");
  exchange();
  const auto failing = a.log.take();
  EXPECT_EQ(countWith(failing, "writing vocabulary.json failed: "), 1u) << ::testing::PrintToString(failing);
  EXPECT_EQ(countWith(failing, "counted Rust+1"), 0u);
  EXPECT_EQ(countWith(failing, "vocabulary.json."), 1u) << "the failure names the file";
  EXPECT_EQ(countWith(failing, "No space left on device"), 1u) << ::testing::PrintToString(failing);
  EXPECT_EQ(a.file(), whole);

  std::filesystem::remove(filler);
  exchange(VocabularySync::fileRetryDelay);
  EXPECT_EQ(countWith(a.log.take(), "vocabulary.json written again"), 1u);
  auto spellings = a.vocabulary->allSpellings();
  std::ranges::sort(spellings);
  EXPECT_EQ(spellings, (std::vector<std::string>{"Kafka", "Rust", "Zig"}));
  EXPECT_EQ(a.vocabulary->frequencies()["Rust"], 1) << "the dictation of the full disk is counted";
  EXPECT_EQ(a.vocabulary->add({"Go"}), std::vector<std::string>{"Go"});
}

TEST(VocabularySyncCreation, NoContainerNoService) {
  platform::ManualClock clock;
  platform::MemoryCloudNetwork network{clock};
  std::vector<std::string> lines;
  auto made = VocabularySync::make({.appGroup = "group.x",
                                    .container = std::nullopt,
                                    .store = network.addDevice("x"),
                                    .clock = clock,
                                    .now = [] { return kStart; },
                                    .log = [&](const std::string& line) { lines.push_back(line); }});
  EXPECT_FALSE(made);
  EXPECT_EQ(lines, std::vector<std::string>{"VOCAB-SYNC no container for app group group.x: not syncing"});
}

}  // namespace
}  // namespace tamsel::app::vocabulary
