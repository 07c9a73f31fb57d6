#pragma once
// The Linux backend of the cloud store. The replica lives in `replicaFolder` (the program's
// userDataFolder()/cloud-kv/<flavour>) as "replica.json", written atomically, with this store's
// random device id and a version per key; it answers every read at once, also offline or with no
// shared folder. The shared folder is the account: `sharedFolder` (asked at each exchange: the
// setting may change) names the folder the user keeps in sync between their machines, and the
// store exchanges its keys through its subfolder <flavour>, one file per key (cloud_record.h).
//
// An exchange reads the files that changed, takes every record that wins (a notice names the keys
// whose values changed), and writes what the folder lacks: this machine's new writes, and its
// winners where the folder shows an older record or none. It runs after each write, on
// synchronize(), when inotify sees the folder change, and every `pollInterval` on the clock (a
// synced folder or a network mount often changes without local events). Files the store did not
// write (sync tools' temporary and conflict copies, other names, files that do not decode) are
// ignored, logged once each, and never changed.
//
// Notices: reason 0 for other machines' changes; 1 once, when this replica first joins a folder
// that holds values; 3 when the folder changes (or goes: signed out); 2 for a write held back by
// the limits. A missing shared folder (an unmounted share) is waited for: the replica answers and
// the writes go out when it is back.
//
// Processes: the programs of one machine (the player and the resident program, also two stores in
// one process) may open the same replica. Each read-merge-replace of the replica file holds its
// advisory lock (".replica.json.lock") and nothing longer: a write merges what the other saved,
// applies itself on top (so the versions of one key never repeat) and saves before set() returns;
// an exchange merges before its part with the folder and merges and saves after it, with the file
// unlocked in between. The lock is never held across a queue hop or a wait. Changes merged from the
// other process are told as reason 0.
//
// Threads: one serial queue ("org.tamsel.cloud-kv") runs the exchanges and the notices. Lock order:
// the exchange lock, then the replica file's (this process's mutex, then the flock), then the state
// lock; notices are told after all are released.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

struct CloudStoreError {
  std::string message;
  std::string description() const { return "cloud store: " + message; }
};

struct FolderCloudSetup {
  std::filesystem::path replicaFolder;
  std::string flavour;  // the shared folder's subfolder: "Tamsel", "Tamsel Canary"
  std::function<std::optional<std::filesystem::path>()> sharedFolder;
  Clock::Duration pollInterval = std::chrono::seconds(5);
  bool watch = true;  // false: polls alone find changes (as on a share that sends no events)
};

class FolderCloudStore final : public CloudKeyValueStore {
 public:
  // Opens (or starts) the replica; the first exchange comes with the first synchronize(), write
  // or poll. Fails when the replica folder is
  // unusable; a replica file that does not decode is kept aside as "replica.json.bad" (logged) and
  // the store starts afresh, as a new device.
  static std::expected<std::shared_ptr<FolderCloudStore>, CloudStoreError> open(FolderCloudSetup setup, Clock& clock);
  ~FolderCloudStore() override;

  std::optional<DefaultsValue> objectForKey(std::string_view key) const override;
  DefaultsDictionary dictionaryRepresentation() const override;
  void set(std::optional<DefaultsValue> value, std::string_view key) override;
  // Queues an exchange; false when the replica could not be written at the last try.
  bool synchronize() override;
  // The shared folder's path while one is configured.
  std::optional<std::string> ubiquityIdentityToken() const override;
  Observation addObserver(std::function<void(const CloudStoreChange&)> changed) override;
  // Runs an exchange now and waits for it and for everything queued before it (its notices
  // included): the replica is on disk and the folder has what fits. Not from the store's queue.
  void flush() override;
  const std::string& deviceID() const;

  struct State;

 private:
  explicit FolderCloudStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform
