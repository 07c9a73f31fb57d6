#pragma once
// VocabularySync: keeps the personal vocabulary file ("vocabulary/vocabulary.json" of the app-group
// container) the same on all of the user's machines. It mirrors the document into the cloud
// key-value store, split into 64 buckets ("vocabulary.v1.00" … "vocabulary.v1.3f", by the FNV-1a
// hash of each word key), and merges every change from the store (its external-change notices),
// from the file (an inotify watch of its folder, 0.3 s after the last event) and from
// dictation (the counted words) with VocabularyMerge.
//
// It writes the file only while the file still holds the bytes read before merging, under
// VocabularyFileLock from that re-read to the rename, so no edit of DictationVocabulary is lost;
// it writes a bucket only when its records differ from what this machine wants there, never a
// bucket it cannot read or encode, and it yields a bucket that a peer keeps putting back.
//
// Threads: all state lives on the serial queue "org.tamsel.vocabulary-sync"; start, sync and
// recordDictation only queue work and may be called from any thread. The folder watcher's thread
// and the store's notices only queue work, holding the service weakly. The log function is called
// from the queue and from the store's queue.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/vocabulary/sync/vocabulary_merge.h"
#include "platform/async/serial_queue.h"
#include "platform/cloud_kv/cloud_kv.h"
#include "platform/os/clock.h"

namespace tamsel::platform {
class FolderWatcher;
}

namespace tamsel::app::vocabulary {

class VocabularySync : public std::enable_shared_from_this<VocabularySync> {
 public:
  static constexpr int buckets = 64;
  static constexpr std::string_view keyPrefix = "vocabulary.v1.";
  static constexpr std::int64_t sizeWarning = 900'000;
  // After the file could not be written (a full disk), a merge is tried again this long after.
  static constexpr std::chrono::seconds fileRetryDelay{30};

  using Bytes = std::optional<std::string>;  // absent: missing
  // This machine's last write of one bucket: what it replaced and what it wrote.
  struct Rewrite {
    Bytes replaced;
    Bytes wrote;
    bool operator==(const Rewrite&) const = default;
  };
  struct Plan {
    std::map<int, Bytes> writes;  // bucket → new value (absent: remove the key)
    std::vector<int> yielded;
    std::int64_t bytes = 0;       // all 64 values as they will stand
    std::vector<int> unencodable; // buckets whose wanted records could not be encoded: left alone
  };

  struct Environment {
    std::string appGroup;                          // for the line when there is no container
    std::optional<std::filesystem::path> container;  // the app-group container; none: no service
    std::shared_ptr<platform::CloudKeyValueStore> store;
    platform::Clock& clock;                        // the file watcher's 0.3 s delay
    std::function<Date()> now;                     // wall time of merges (tombstone expiry)
    std::function<void(const std::string&)> log;   // one line; the service prefixes "VOCAB-SYNC "
    bool keepWordsInLog = false;                   // canary builds: spellings as they are
    // Test seam: runs between a merge's (or a count's) read of the file and its re-read.
    std::function<void()> beforeReread{};
  };

  // The service, not started; none (after the line "VOCAB-SYNC no container for app group …: not
  // syncing") without a container. The device id is read, or made, here.
  static std::shared_ptr<VocabularySync> make(Environment environment);
  ~VocabularySync();

  // Once: makes the file's folder, observes the store, watches the folder, synchronises, logs the
  // start line and runs the launch merge.
  void start();
  void sync(std::string reason);
  // Counts this machine's dictations of vocabulary words in `text`, writes them and merges.
  void recordDictation(std::string text);

  const std::filesystem::path& fileURL() const { return fileURL_; }
  const std::string& deviceID() const { return deviceID_; }
  // Runs `work` on the queue after everything queued before it (tests wait on it).
  void enqueue(std::function<void()> work);

  // Pure pieces, public for tests.
  static int bucket(std::string_view key);
  static std::string bucketKey(int bucket);
  static std::string reasonName(int code);
  static Plan plan(const VocabularyMerge::Records& records, const std::map<int, std::string>& store,
                   const std::set<int>& unreadable, std::map<int, Rewrite>& rewrites);

 private:
  explicit VocabularySync(Environment environment, std::filesystem::path fileURL, std::string deviceID);

  void log(const std::string& line) const;
  std::string word(std::string_view spelling) const;
  void begin();
  void watch();
  void fileEvent();
  void storeChanged(const platform::CloudStoreChange& change);
  void run(const std::string& reason, int attempt);
  void count(const std::string& text);
  // A failed write of the file is logged once until one succeeds, and retried on a timer.
  void fileWriteFailed(const std::string& line);
  void fileWriteSucceeded(const std::string& reason);
  std::map<int, std::string> readStore() const;

  Environment environment_;
  std::filesystem::path fileURL_;
  std::string deviceID_;
  platform::SerialQueue queue_{"org.tamsel.vocabulary-sync"};
  std::unique_ptr<platform::FolderWatcher> watcher_;
  Bytes lastFile_;
  std::uint64_t pendingFileRun_ = 0;  // the generation of the delayed file task that may run
  std::optional<platform::CloudKeyValueStore::Observation> observer_;
  bool started_ = false;
  std::map<int, Rewrite> rewrites_;
  bool fileWriteFailing_ = false;
  bool fileRetryPending_ = false;
  std::vector<std::string> uncounted_;  // dictations whose counts could not be written yet
};

}  // namespace tamsel::app::vocabulary
