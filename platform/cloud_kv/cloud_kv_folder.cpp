#include "platform/cloud_kv/cloud_kv_folder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/async/serial_queue.h"
#include "platform/base/check.h"
#include "platform/base/file.h"
#include "platform/base/file_move.h"
#include "platform/base/private_files.h"
#include "platform/cloud_kv/cloud_replica.h"
#include "platform/cloud_kv/cloud_store_support.h"
#include "platform/os/file_lock.h"
#include "platform/os/folder_watcher.h"
#include "platform/os/user_folders.h"
#include "platform/os/uuid.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;
using Reason = CloudStoreChange::Reason;

constexpr std::string_view kReplicaName = "replica.json";

// What tells a file's versions apart without reading it.
struct FileStamp {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // ns
  std::int64_t changed = 0;   // ns
  bool operator==(const FileStamp&) const = default;
};

std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// A regular file's stamp (not following a link); none for anything else.
std::optional<FileStamp> stampOf(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// A shared file's text: a regular file (a link, FIFO or device is not followed or waited on) of
// at most the record limit.
std::expected<std::string, std::string> readSharedFile(const fs::path& path) {
  auto text = readFileText(path, kCloudFileLimit, FileLinks::refuse);
  if (!text) return std::unexpected(text.error().description());
  return std::move(*text);
}

// The temporary files of writeFileAtomically, ours or another machine's: ".<name>.tkv.<n>.tmp".
bool isStoreTemporary(std::string_view name) {
  return name.starts_with('.') && name.ends_with(".tmp") && name.find(".tkv.") != std::string_view::npos;
}

// A file as last read: its stamp and, when it held one, its record.
struct Seen {
  FileStamp stamp;
  std::optional<CloudRecord> record;
};

}  // namespace

struct FolderCloudStore::State : std::enable_shared_from_this<FolderCloudStore::State> {
  State(FolderCloudSetup setup, Clock& clock, CloudReplica replica)
      : setup(std::move(setup)), clock(clock), replica(std::move(replica)) {}

  void queueExchange() {
    {
      std::lock_guard lock(mutex);
      if (exchangeQueued) return;
      exchangeQueued = true;
    }
    queue.async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (self && !self->closing) self->exchangeAndTell();
    });
  }

  void exchangeAndTell(bool tell = true) {
    {
      std::lock_guard lock(mutex);
      exchangeQueued = false;
    }
    auto notices = exchange();
    if (tell) {
      for (const auto& notice : notices) observers.tell(notice);
    }
  }

  // Runs an exchange on the queue after what is queued and waits for it.
  void exchangeNow(bool tell) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    queue.async([&] {
      exchangeAndTell(tell);
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_all();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
  }

  void poll() {
    queue.asyncAfter(setup.pollInterval, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->closing) return;
      self->exchangeAndTell();
      self->poll();
    }, clock);
  }

  std::optional<fs::path> configuredFolder() const {
    return setup.sharedFolder ? setup.sharedFolder() : std::nullopt;
  }

  void reportOnce(const std::string& name, const std::string& why) {
    if (reported.insert(name).second) cloudLog().info("ignored " + name + " in the shared folder: " + why);
  }

  // One exchange (under ioMutex): the replica file merged, the folder's part, the file merged and
  // saved; returns the notices to tell.
  std::vector<CloudStoreChange> exchange();
  // The folder's part: its records taken, this replica's pushed. The replica file is not locked
  // meanwhile (a network mount may take long).
  std::vector<CloudStoreChange> exchangeWithFolder();
  // The records of the folder's files, reading only the files that changed since the last scan.
  std::vector<CloudRecord> scan(const fs::path& root, std::set<std::string, std::less<>>& present);
  // Writes the pushable records; a file that meanwhile holds a winner is taken instead of replaced.
  void push(const fs::path& root, std::vector<std::string>& changed);

  // One read-merge-replace of the replica file: under its lock, what another process saved since
  // this store last read or wrote the file is merged in, `change` is applied, and the file is
  // replaced when the replica holds more than it. The lock is given back before this returns:
  // nothing here waits on a queue. Returns the keys whose values the merge changed.
  std::vector<std::string> updateReplica(const std::function<void(CloudReplica&)>& change = {});
  // The replica file's advisory lock, which every process sharing the replica takes around each
  // read-merge-replace: none when it cannot be taken (logged once), and the store goes on unlocked.
  std::optional<FileLock> lockReplica();
  // Under the lock: the file merged in when it changed; the keys whose values changed.
  std::vector<std::string> refreshReplica();
  // Under the lock: the file replaced when the replica moved on since it was last saved or merged.
  void saveReplica();
  fs::path replicaPath() const { return setup.replicaFolder / kReplicaName; }

  const FolderCloudSetup setup;
  Clock& clock;
  const SerialQueue queue{"org.tamsel.cloud-kv"};
  CloudObservers observers;

  // Folder side: one exchange at a time.
  std::mutex ioMutex;
  std::map<std::string, Seen, std::less<>> seen;
  std::set<std::string, std::less<>> reported;  // names logged as ignored
  bool missingReported = false;
  bool writeFailureReported = false;
  std::optional<fs::path> watched;
  std::unique_ptr<FolderWatcher> watcher;

  // Replica file side: this process's half of the file lock (one read-merge-replace at a time here,
  // also when the flock cannot be had).
  std::mutex replicaMutex;
  std::uint64_t savedRevision = ~std::uint64_t{0};  // the replica's revision that the file holds
  std::optional<FileStamp> replicaStamp;            // the file as this store last read or wrote it
  std::atomic<bool> lockFailureReported = false;
  bool foreignReplicaReported = false;

  // State side.
  mutable std::mutex mutex;
  CloudReplica replica;
  bool exchangeQueued = false;
  bool replicaWritable = true;
  std::atomic<bool> closing = false;
};

std::vector<CloudStoreChange> FolderCloudStore::State::exchange() {
  std::lock_guard io(ioMutex);
  // Merged first, so that the folder gets the other process's writes and never an older record of
  // ours; merged and saved after, with what the folder brought.
  auto fromFile = updateReplica();
  auto notices = exchangeWithFolder();
  for (auto& key : updateReplica()) fromFile.push_back(std::move(key));
  if (!fromFile.empty()) {
    std::sort(fromFile.begin(), fromFile.end());
    fromFile.erase(std::unique(fromFile.begin(), fromFile.end()), fromFile.end());
    notices.insert(notices.begin(), CloudStoreChange{Reason::server, std::move(fromFile)});
  }
  return notices;
}

std::vector<std::string> FolderCloudStore::State::updateReplica(const std::function<void(CloudReplica&)>& change) {
  std::lock_guard file(replicaMutex);
  const auto held = lockReplica();
  // Under the lock no live writer has a temporary file: any there is a killed writer's.
  if (held) removeTemporariesBeside(replicaPath());
  auto changed = refreshReplica();
  if (change) {
    std::lock_guard lock(mutex);
    change(replica);
  }
  saveReplica();
  return changed;
}

std::optional<FileLock> FolderCloudStore::State::lockReplica() {
  auto held = FileLock::acquire(FileLock::besides(replicaPath()));
  if (held) return std::move(*held);
  if (!lockFailureReported.exchange(true)) cloudLog().error("cannot lock the replica: " + held.error());
  return std::nullopt;
}

std::vector<std::string> FolderCloudStore::State::refreshReplica() {
  const auto stamp = stampOf(replicaPath());
  if (!stamp) {
    // Gone (or never saved): what this store holds is saved again.
    replicaStamp.reset();
    savedRevision = ~std::uint64_t{0};
    return {};
  }
  if (stamp == replicaStamp) return {};
  auto text = readFileText(replicaPath(), file_limits::document);
  if (!text) {
    cloudLog().error("cannot read the replica: " + text.error().description());
    return {};
  }
  replicaStamp = stamp;
  auto stored = CloudReplica::decode(*text);
  std::lock_guard lock(mutex);
  if (!stored || stored->device() != replica.device()) {
    // Replaced by something this store cannot merge: its own state takes the file back.
    if (!foreignReplicaReported) {
      cloudLog().error("replica " + replicaPath().string() + " was replaced by " +
                       (stored ? "the replica of another device" : "a file that does not decode (" + stored.error() + ")") +
                       "; writing this store's own over it");
    }
    foreignReplicaReported = true;
    savedRevision = ~std::uint64_t{0};
    return {};
  }
  auto changed = replica.merge(*stored);
  // The file holds all this replica does (the other process merged ours before it saved): no save.
  if (replica.encode() == *text) savedRevision = replica.revision();
  return changed;
}

std::vector<CloudStoreChange> FolderCloudStore::State::exchangeWithFolder() {
  std::vector<CloudStoreChange> notices;
  const auto configured = configuredFolder();
  std::optional<std::string> previous;
  {
    std::lock_guard lock(mutex);
    previous = replica.account();
  }
  if (!configured) {
    watcher.reset();
    watched.reset();
    seen.clear();
    if (previous) {
      std::lock_guard lock(mutex);
      replica.setAccount(std::nullopt);
      notices.push_back(CloudStoreChange{Reason::accountChange, {}});
    }
    return notices;
  }
  std::error_code error;
  const fs::path root = *configured / setup.flavour;
  // The flavour's folder alone is made, never the share: a share unmounted between the check and
  // the mkdir must not be made again in its place (the mkdir then fails with ENOENT).
  const bool rootReady = fs::is_directory(*configured, error) &&
                         (::mkdir(root.c_str(), privateFolderMode) == 0 || errno == EEXIST) &&
                         fs::is_directory(root, error);
  if (!rootReady) {
    // An unmounted share or a folder not yet synced here: nothing is made in its place.
    if (!missingReported) cloudLog().info("shared folder " + root.string() + " is not there: keeping to the replica until it is");
    missingReported = true;
    return notices;
  }
  if (missingReported) cloudLog().info("shared folder " + root.string() + " is back");
  missingReported = false;
  if (watched != root) {
    seen.clear();
    watcher.reset();
    watched = root;
  }
  // Closing, the watcher is gone for good: its thread must not be the one that ends the state.
  if (setup.watch && !watcher && !closing) {
    watcher = std::make_unique<FolderWatcher>(
        root, [](std::string_view name) { return !name.starts_with('.'); },
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->queueExchange();
        });
    if (!watcher->error().empty()) cloudLog().error("cannot watch " + root.string() + ": " + watcher->error() + "; polling only");
  }

  std::set<std::string, std::less<>> present;
  const auto records = scan(root, present);
  std::vector<std::string> changed;
  {
    std::lock_guard lock(mutex);
    for (const auto& record : records) {
      if (replica.absorb(record)) changed.push_back(record.key);
    }
    std::vector<std::string> missing;
    for (const auto& [key, entry] : replica.entries()) {
      if (!present.contains(key)) missing.push_back(key);
    }
    for (const auto& key : missing) replica.markMissing(key);
  }
  push(root, changed);
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());

  const std::string account = configured->string();
  const Reason reason = !previous ? Reason::initialSync : *previous != account ? Reason::accountChange : Reason::server;
  {
    std::lock_guard lock(mutex);
    replica.setAccount(account);
  }
  if (reason == Reason::accountChange || !changed.empty()) notices.push_back(CloudStoreChange{reason, std::move(changed)});
  return notices;
}

std::vector<CloudRecord> FolderCloudStore::State::scan(const fs::path& root, std::set<std::string, std::less<>>& present) {
  std::vector<CloudRecord> records;
  std::map<std::string, Seen, std::less<>> now;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isStoreTemporary(name)) continue;
    const auto key = cloudKeyOfFileName(name);
    if (!key) {
      reportOnce(name, "not a key's file");
      continue;
    }
    const auto stamp = stampOf(it->path());
    if (!stamp) {
      reportOnce(name, "not a regular file");
      continue;
    }
    // A file that does not decode still stands for its key: it is not read, and it is replaced
    // only by a write of that key.
    present.insert(*key);
    if (auto known = seen.find(name); known != seen.end() && known->second.stamp == *stamp) {
      if (known->second.record) records.push_back(*known->second.record);
      now.emplace(name, std::move(known->second));
      continue;
    }
    Seen file{*stamp, std::nullopt};
    auto text = readSharedFile(it->path());
    auto record = text ? decodeCloudFile(*text) : std::unexpected(text.error());
    if (!record) {
      reportOnce(name, record.error());
    } else if (record->key != *key) {
      reportOnce(name, "holds the key \"" + record->key + "\" (a copy)");
    } else {
      file.record = *record;
      records.push_back(std::move(*record));
    }
    now.emplace(name, std::move(file));
  }
  if (error) cloudLog().error("list " + root.string() + ": " + error.message());
  seen = std::move(now);
  return records;
}

void FolderCloudStore::State::push(const fs::path& root, std::vector<std::string>& changed) {
  std::vector<CloudRecord> records;
  {
    std::lock_guard lock(mutex);
    records = replica.pushable();
  }
  for (const auto& record : records) {
    const fs::path path = root / cloudFileName(record.key);
    if (auto text = readSharedFile(path)) {
      if (auto current = decodeCloudFile(*text); current && current->key == record.key && current->beats(record)) {
        std::lock_guard lock(mutex);
        if (replica.absorb(*current)) changed.push_back(record.key);
        continue;
      }
    }
    if (auto written = writeFileAtomically(path, encodeCloudFile(record), 0600); !written) {
      if (!writeFailureReported) cloudLog().error("cannot write to the shared folder: " + written.error().description());
      writeFailureReported = true;
      continue;
    }
    writeFailureReported = false;
    // Not remembered as seen: the next scan reads the file again, so that a write of another
    // machine right after ours is not mistaken for ours.
    std::lock_guard lock(mutex);
    replica.markPushed(record);
  }
}

void FolderCloudStore::State::saveReplica() {
  std::string text;
  std::uint64_t revision;
  {
    std::lock_guard lock(mutex);
    revision = replica.revision();
    if (revision == savedRevision) return;
    text = replica.encode();
  }
  auto written = writeFileAtomically(replicaPath(), text, 0600);
  if (written) {
    savedRevision = revision;
    replicaStamp = stampOf(replicaPath());
  }
  std::lock_guard lock(mutex);
  if (!written && replicaWritable) cloudLog().error("cannot keep the replica: " + written.error().description());
  replicaWritable = written.has_value();
}

std::expected<std::shared_ptr<FolderCloudStore>, CloudStoreError> FolderCloudStore::open(FolderCloudSetup setup, Clock& clock) {
  auto folder = ensurePrivateFolder(setup.replicaFolder);
  if (!folder) return std::unexpected(CloudStoreError{"replica folder: " + folder.error().description()});
  setup.replicaFolder = *folder;
  const fs::path path = *folder / kReplicaName;
  // Under the replica's lock, so that two programs opening it at once share one device id.
  std::optional<FileLock> held;
  if (auto lock = FileLock::acquire(FileLock::besides(path))) {
    held = std::move(*lock);
  } else {
    cloudLog().error("cannot lock the replica: " + lock.error());
  }
  std::optional<CloudReplica> replica;
  if (auto text = readFileText(path, file_limits::document)) {
    if (auto decoded = CloudReplica::decode(*text)) {
      replica = std::move(*decoded);
    } else {
      const auto aside = path.string() + ".bad";
      const bool kept = ::rename(path.c_str(), aside.c_str()) == 0;
      cloudLog().error("replica " + path.string() + " does not decode (" + decoded.error() + ")" +
                       (kept ? "; kept aside as " + aside + ", starting afresh" : "; starting afresh"));
    }
  } else if (text.error().code != std::errc::no_such_file_or_directory) {
    return std::unexpected(CloudStoreError{"replica: " + text.error().description()});
  }
  const bool fresh = !replica;
  if (fresh) replica.emplace(Uuid::random().uuidString());
  auto state = std::make_shared<State>(std::move(setup), clock, std::move(*replica));
  {
    std::lock_guard file(state->replicaMutex);
    if (fresh) {
      state->saveReplica();
    } else {
      state->replicaStamp = stampOf(path);
      state->savedRevision = state->replica.revision();
    }
  }
  held.reset();
  // The first exchange waits for the caller's synchronize() (or a write, or the first poll), so
  // that observers added after open() hear what it brings.
  state->poll();
  return std::shared_ptr<FolderCloudStore>(new FolderCloudStore(std::move(state)));
}

FolderCloudStore::~FolderCloudStore() {
  // The last exchange tells nobody: the observers' owners may be going too.
  state_->closing = true;
  if (state_->queue.isCurrent()) {
    (void)state_->exchange();
  } else {
    state_->exchangeNow(false);
  }
  std::lock_guard io(state_->ioMutex);
  state_->watcher.reset();
}

std::optional<DefaultsValue> FolderCloudStore::objectForKey(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  const auto* value = state_->replica.value(key);
  return value ? std::optional<DefaultsValue>(*value) : std::nullopt;
}

DefaultsDictionary FolderCloudStore::dictionaryRepresentation() const {
  std::lock_guard lock(state_->mutex);
  return state_->replica.values();
}

void FolderCloudStore::set(std::optional<DefaultsValue> value, std::string_view key) {
  if (!acceptWrite(key, value)) return;
  // On top of the newest the replica file holds, so the other program's writes are neither lost
  // nor given the same version; saved before this returns, so a write answered is a write kept.
  auto result = CloudReplica::SetResult::unchanged;
  auto fromFile = state_->updateReplica([&](CloudReplica& replica) { result = replica.set(key, std::move(value)); });
  if (!fromFile.empty()) {
    state_->queue.async([weak = std::weak_ptr<State>(state_), keys = std::move(fromFile)] {
      if (auto self = weak.lock()) self->observers.tell(CloudStoreChange{Reason::server, keys});
    });
  }
  if (result == CloudReplica::SetResult::overQuota) {
    state_->queue.async([weak = std::weak_ptr<State>(state_), key = std::string(key)] {
      if (auto self = weak.lock()) self->observers.tell(CloudStoreChange{Reason::quotaViolation, {key}});
    });
  }
  if (result != CloudReplica::SetResult::unchanged) state_->queueExchange();
}

bool FolderCloudStore::synchronize() {
  state_->queueExchange();
  std::lock_guard lock(state_->mutex);
  return state_->replicaWritable;
}

std::optional<std::string> FolderCloudStore::ubiquityIdentityToken() const {
  auto folder = state_->configuredFolder();
  return folder ? std::optional<std::string>(folder->string()) : std::nullopt;
}

CloudKeyValueStore::Observation FolderCloudStore::addObserver(std::function<void(const CloudStoreChange&)> changed) {
  return state_->observers.add(std::move(changed));
}

void FolderCloudStore::flush() {
  TAMSEL_CHECK(!state_->queue.isCurrent(), "flush() from the store's own queue would wait for itself");
  state_->exchangeNow(true);
}

const std::string& FolderCloudStore::deviceID() const { return state_->replica.device(); }

}  // namespace tamsel::platform
