#pragma once
// The only writer of the player's "player.prefs." and "player.choices." keys. Every write lands in
// the user defaults at once with its modification time (K and K + ".modified") and is mirrored to
// the cloud key-value store as a binary property list under K + ".v2" (and K, the older plain form);
// every cloud change notice and every prepare() merges the cloud's entries in key by key, the newer
// time winning, and pushes newer local ones back. Deletions travel as entries marked "deleted".
// Choice entries above 4,096 bytes stay local, and the cloud keeps the newest 100 titles. The merge
// also copies the application's synchronised language selection into "player.spokenLanguages".
//
// Threads: set() and start() from any thread (local writes on the caller's, under the lock); the
// cloud side runs in call order on the queue "org.tamsel.player.preferences".
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/async/serial_queue.h"
#include "platform/async/task.h"
#include "platform/cloud_kv/cloud_kv.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::player {

class PlayerCloudStore : public std::enable_shared_from_this<PlayerCloudStore> {
 public:
  // Called afresh at each use; the store used is the one it returns.
  using CloudMaker = std::function<std::shared_ptr<platform::CloudKeyValueStore>()>;
  // Wall-clock now, for the modification times.
  using Now = std::function<platform::Date()>;

  static constexpr std::size_t kMaxChoiceEntryBytes = 4096;
  static constexpr std::size_t kMaxCloudChoices = 100;
  // Where the merge copies the application's language selection; the preferences read it.
  static constexpr std::string_view kSpokenLanguages = "player.spokenLanguages";

  // Not started.
  static std::shared_ptr<PlayerCloudStore> make(std::shared_ptr<platform::UserDefaults> defaults, CloudMaker cloud,
                                                Now now);

  // Starts the mirroring once: listens for the cloud's changes, synchronises and merges.
  void start();
  // Writes locally now and mirrors later; none removes the key. A value no property list can hold
  // is stored nowhere.
  void set(std::optional<platform::DefaultsValue> value, std::string_view key);
  // Returns once the store has started and a merge queued now has run.
  platform::async::Async<void> prepare();
  // The local store, for readers.
  platform::UserDefaults& defaults() const { return *defaults_; }

 private:
  PlayerCloudStore(std::shared_ptr<platform::UserDefaults> defaults, CloudMaker cloud, Now now);
  void merge();
  void prune(platform::CloudKeyValueStore& cloud);

  std::shared_ptr<platform::UserDefaults> defaults_;
  CloudMaker cloud_;
  Now now_;
  platform::SerialQueue queue_{"org.tamsel.player.preferences"};
  std::mutex lock_;
  bool started_ = false;                                    // under lock_
  std::optional<platform::CloudKeyValueStore::Observation> observer_;  // on the queue
};

}  // namespace tamsel::player
