#include "app/vocabulary/sync/vocabulary_sync.h"

#include <cstdio>

#include "common/redact.h"
#include "engine/vocabulary/vocabulary_device.h"
#include "engine/vocabulary/vocabulary_file_lock.h"
#include "engine/vocabulary/vocabulary_folder_move.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/folder_watcher.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;
using engine::vocabulary::VocabularyFileLock;

constexpr std::string_view kFileName = "vocabulary.json";
constexpr auto kFileDelay = std::chrono::milliseconds(300);

VocabularySync::Bytes readFile(const fs::path& file) {
  auto text = platform::readPrivateFileText(file, platform::file_limits::document);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::int64_t sizeOf(const VocabularySync::Bytes& bytes) { return bytes ? std::int64_t(bytes->size()) : 0; }

std::string counts(const PersonalVocabulary& document) {
  return std::to_string(document.entries.size()) + "+" + std::to_string(document.removed ? document.removed->size() : 0) + "t";
}

const char* truth(bool value) { return value ? "true" : "false"; }

}  // namespace

std::shared_ptr<VocabularySync> VocabularySync::make(Environment environment) {
  if (!environment.container) {
    environment.log("VOCAB-SYNC no container for app group " + environment.appGroup + ": not syncing");
    return nullptr;
  }
  namespace Places = engine::vocabulary::VocabularyFolderMove;
  std::string device = engine::vocabulary::VocabularyDevice::id(Places::deviceFile(*environment.container));
  fs::path file = Places::vocabularyFile(*environment.container);
  return std::shared_ptr<VocabularySync>(new VocabularySync(std::move(environment), std::move(file), std::move(device)));
}

VocabularySync::VocabularySync(Environment environment, fs::path fileURL, std::string deviceID)
    : environment_(std::move(environment)), fileURL_(std::move(fileURL)), deviceID_(std::move(deviceID)) {}

VocabularySync::~VocabularySync() = default;

void VocabularySync::log(const std::string& line) const { environment_.log("VOCAB-SYNC " + line); }

std::string VocabularySync::word(std::string_view spelling) const {
  return common::redact(spelling, environment_.keepWordsInLog);
}

void VocabularySync::enqueue(std::function<void()> work) { queue_.async(std::move(work)); }

void VocabularySync::start() {
  queue_.async([self = shared_from_this()] { self->begin(); });
}

void VocabularySync::sync(std::string reason) {
  queue_.async([self = shared_from_this(), reason = std::move(reason)] { self->run(reason, 0); });
}

void VocabularySync::recordDictation(std::string text) {
  queue_.async([self = shared_from_this(), text = std::move(text)] { self->count(text); });
}

void VocabularySync::begin() {
  if (started_) return;
  started_ = true;
  (void)platform::makePrivateFolder(fileURL_.parent_path());  // a write that follows reports its error
  std::weak_ptr<VocabularySync> weak = weak_from_this();
  observer_ = environment_.store->addObserver([weak](const platform::CloudStoreChange& change) {
    if (auto self = weak.lock()) self->storeChanged(change);
  });
  watch();
  const bool synchronized = environment_.store->synchronize();
  log("started: device=" + deviceID_ + " file=" + fileURL_.string() + " cloud-store-synced=" + truth(synchronized) +
      " cloud-folder=" + truth(environment_.store->ubiquityIdentityToken().has_value()));
  run("launch", 0);
}

void VocabularySync::watch() {
  const fs::path folder = fileURL_.parent_path();
  std::weak_ptr<VocabularySync> weak = weak_from_this();
  auto watcher = std::make_unique<platform::FolderWatcher>(
      folder, [](std::string_view name) { return name == kFileName; },
      // The watcher's thread never holds the service: were it the last holder, the service's end
      // would join that very thread.
      [weak, queue = queue_] {
        queue.async([weak] {
          if (auto service = weak.lock()) service->fileEvent();
        });
      });
  if (!watcher->error().empty()) {
    log("cannot watch " + folder.string() + ": errno " + std::to_string(watcher->errorNumber()));
    return;
  }
  watcher_ = std::move(watcher);
}

void VocabularySync::fileEvent() {
  // A newer event replaces the delayed task: only the task of the latest generation runs.
  const std::uint64_t generation = ++pendingFileRun_;
  std::weak_ptr<VocabularySync> weak = weak_from_this();
  queue_.asyncAfter(kFileDelay, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->pendingFileRun_ != generation) return;
    if (readFile(self->fileURL_) != self->lastFile_) self->run("file", 0);
  }, environment_.clock);
}

void VocabularySync::storeChanged(const platform::CloudStoreChange& change) {
  const std::string reason = reasonName(static_cast<int>(change.reason));
  std::vector<std::string> ours;
  for (const std::string& key : change.keys) {
    if (key.starts_with(keyPrefix)) ours.push_back(key);
  }
  std::string shown;
  for (std::size_t i = 0; i < ours.size() && i < 8; ++i) shown += (i ? "," : "") + ours[i];
  log("store changed externally: reason=" + reason + " keys=" + std::to_string(ours.size()) + "/" +
      std::to_string(change.keys.size()) + " " + shown);
  sync("external(" + reason + ")");
}

std::map<int, std::string> VocabularySync::readStore() const {
  std::map<int, std::string> values;
  for (int n = 0; n < buckets; ++n) {
    if (auto data = environment_.store->dataForKey(bucketKey(n))) values[n] = std::string(data->begin(), data->end());
  }
  return values;
}

void VocabularySync::run(const std::string& reason, int attempt) {
  // 1–2: the file (missing or unreadable: empty; not decoding: no sync at all).
  const Bytes read = readFile(fileURL_);
  PersonalVocabulary local;
  if (read) {
    auto decoded = PersonalVocabulary::decode(*read);
    if (!decoded) {
      log("run " + reason + ": vocabulary.json unreadable, not syncing: " + decoded.error().description());
      lastFile_ = read;
      return;
    }
    local = std::move(*decoded);
  }
  lastFile_ = read;

  // 3–4: the store's records; a bucket that does not decode is left out, and later left alone.
  std::int64_t storeTotal = 0;
  VocabularyMerge::Records storeRecords;
  std::set<int> unreadable;
  const std::map<int, std::string> storeRead = readStore();
  for (const auto& [n, value] : storeRead) {
    storeTotal += std::int64_t(value.size());
    auto decoded = PersonalVocabulary::decode(value);
    if (!decoded) {
      unreadable.insert(n);
      log("run " + reason + ": bucket " + bucketKey(n) + " unreadable (" + std::to_string(value.size()) +
          " bytes), left alone: " + decoded.error().description());
      continue;
    }
    for (auto& [key, record] : VocabularyMerge::records(*decoded)) {
      auto held = storeRecords.find(key);
      if (held == storeRecords.end()) {
        storeRecords.emplace(key, std::move(record));
      } else {
        held->second = VocabularyMerge::resolve(held->second, record);
      }
    }
  }
  const PersonalVocabulary storeDocument = VocabularyMerge::vocabulary(storeRecords);

  // 5–6: merge, and write the file only while it still holds what was read.
  const VocabularyMerge::Result result = VocabularyMerge::merge(local, storeDocument, environment_.now());
  bool fileWritten = false;
  auto encoding = result.merged.encoded();
  if (!encoding) {
    log("run " + reason + ": cannot encode vocabulary.json: " + encoding.error().description());
  } else if (read && *read == *encoding) {
    fileWriteFailing_ = false;  // nothing left to write: a later failure is news again
  } else {
    if (environment_.beforeReread) environment_.beforeReread();
    bool unchanged = false;
    {
      VocabularyFileLock lock(fileURL_);
      unchanged = readFile(fileURL_) == read;
      if (unchanged) {
        if (auto written = platform::writePrivateFile(fileURL_, *encoding); !written) {
          fileWriteFailed("run " + reason + ": writing vocabulary.json failed: " + written.error().description());
        } else {
          lastFile_ = *encoding;
          fileWritten = true;
          fileWriteSucceeded(reason);
        }
      }
    }
    if (!unchanged) {
      if (attempt > 2) {
        log("run " + reason + ": file keeps changing, giving up until the next change");
      } else {
        log("run " + reason + ": file changed during the merge, again");
        run(reason, attempt + 1);
      }
      return;
    }
  }

  // 7–10: plan the buckets against the store as it stands now and write what changed.
  // A bucket that changed since step 3 holds records this merge has not seen: writing it would drop
  // them (and the rewrite rule would then keep them dropped). It is left to the run that its change
  // notice starts.
  const std::map<int, std::string> storeNow = readStore();
  std::set<int> leftAlone = unreadable;
  for (int n = 0; n < buckets; ++n) {
    const auto before = storeRead.find(n), after = storeNow.find(n);
    const bool same = (before == storeRead.end()) == (after == storeNow.end()) &&
                      (before == storeRead.end() || before->second == after->second);
    if (same) continue;
    leftAlone.insert(n);
    log("run " + reason + ": bucket " + bucketKey(n) + " changed during the merge, left for the next run");
  }
  Plan plan = VocabularySync::plan(result.records, storeNow, leftAlone, rewrites_);
  for (int n : plan.unencodable) {
    log("run " + reason + ": bucket " + bucketKey(n) + " cannot be encoded, left alone");
  }
  std::size_t touched = 0;
  for (const auto& [n, value] : plan.writes) {
    if (value) {
      environment_.store->setData(platform::DefaultsData(value->begin(), value->end()), bucketKey(n));
    } else {
      environment_.store->removeObject(bucketKey(n));
    }
    ++touched;
  }
  // 11–12.
  if (!plan.yielded.empty()) {
    std::string keys;
    for (int n : plan.yielded) keys += (keys.empty() ? "" : ",") + bucketKey(n);
    log("run " + reason + ": yielding " + keys + " to a peer that put back" +
        " what our last write replaced (an older build: it keeps its own copy or drops a field); not rewriting" +
        " until the store or this device's copy changes");
  }
  std::optional<bool> synchronized;
  if (touched > 0) synchronized = environment_.store->synchronize();

  // 13: the summary, unless nothing changed (a launch always says it).
  const bool changedNothing = result.inA.isEmpty() && result.inB.isEmpty() && result.conflicts.empty() &&
                              result.expired == 0 && !fileWritten && touched == 0;
  if (!changedNothing || reason == "launch") {
    auto render = [this](std::string_view spelling) { return word(spelling); };
    std::string line = "merge " + reason + ": file " + counts(local) + ", store " + counts(storeDocument) + " (" +
                       std::to_string(storeTotal) + " B) \u2192 " + counts(result.merged) + "; file " +
                       result.inA.description(render) + " wrote=" + truth(fileWritten) + "; store " +
                       result.inB.description(render) + " keys=" + std::to_string(touched) + " (" +
                       std::to_string(plan.bytes) + " B)";
    if (synchronized) line += std::string(" synchronize=") + truth(*synchronized);
    if (!result.conflicts.empty()) {
      line += "; conflicts ";
      for (std::size_t i = 0; i < result.conflicts.size(); ++i) line += (i ? "," : "") + word(result.conflicts[i]);
    }
    if (result.expired > 0) line += "; expired " + std::to_string(result.expired) + " tombstones";
    log(line);
  }
  // 14.
  if (plan.bytes > sizeWarning) {
    log("WARNING store holds " + std::to_string(plan.bytes) + " B of vocabulary: the cloud key-value store caps at 1 MB");
  }
}

void VocabularySync::count(const std::string& text) {
  const Bytes read = readFile(fileURL_);
  if (!read) return;
  auto document = PersonalVocabulary::decode(*read);
  if (!document) return;
  const auto counted = document->countDictation(text, deviceID_);
  if (counted.empty()) return;
  if (environment_.beforeReread) environment_.beforeReread();
  bool unchanged = false;
  {
    VocabularyFileLock lock(fileURL_);
    unchanged = readFile(fileURL_) == read;
    if (unchanged) {
      auto encoding = document->encoded();
      auto written = encoding ? platform::writePrivateFile(fileURL_, *encoding)
                              : std::expected<void, platform::FileError>();
      if (!encoding || !written) {
        uncounted_.push_back(text);  // counted again at the next try, so no dictation goes uncounted
        fileWriteFailed("dictation: writing vocabulary.json failed: " +
                        (encoding ? written.error().description() : encoding.error().description()));
        return;
      }
      lastFile_ = *encoding;
      fileWriteSucceeded("dictation");
    }
  }
  if (!unchanged) {
    log("dictation: file changed while counting, retrying");
    recordDictation(text);
    return;
  }
  std::string pairs;
  for (const auto& [spelling, number] : counted) pairs += " " + word(spelling) + "+" + std::to_string(number);
  log("dictation device=" + deviceID_ + " counted" + pairs);
  run("dictation", 0);
}

void VocabularySync::fileWriteFailed(const std::string& line) {
  if (!fileWriteFailing_) log(line + "; trying again every " + std::to_string(fileRetryDelay.count()) + " s");
  fileWriteFailing_ = true;
  if (fileRetryPending_) return;
  fileRetryPending_ = true;
  std::weak_ptr<VocabularySync> weak = weak_from_this();
  queue_.asyncAfter(fileRetryDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->fileRetryPending_ = false;
    for (const std::string& text : std::exchange(self->uncounted_, {})) self->count(text);
    if (self->fileWriteFailing_) self->run("retry", 0);
  }, environment_.clock);
}

void VocabularySync::fileWriteSucceeded(const std::string& reason) {
  if (!fileWriteFailing_) return;
  fileWriteFailing_ = false;
  log("run " + reason + ": vocabulary.json written again");
}

int VocabularySync::bucket(std::string_view key) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : key) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return static_cast<int>(hash & 63u);
}

std::string VocabularySync::bucketKey(int bucket) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", bucket);
  return std::string(keyPrefix) + digits;
}

std::string VocabularySync::reasonName(int code) {
  switch (code) {
    case 0: return "server";
    case 1: return "initial-sync";
    case 2: return "QUOTA-VIOLATION";
    case 3: return "account-change";
    default: return std::to_string(code);
  }
}

VocabularySync::Plan VocabularySync::plan(const VocabularyMerge::Records& records, const std::map<int, std::string>& store,
                                          const std::set<int>& unreadable, std::map<int, Rewrite>& rewrites) {
  std::vector<VocabularyMerge::Records> wanted(buckets);
  for (const auto& [key, record] : records) wanted[bucket(key)].emplace(key, record);
  Plan plan;
  for (int n = 0; n < buckets; ++n) {
    const auto found = store.find(n);
    const Bytes current = found == store.end() ? Bytes() : Bytes(found->second);
    if (unreadable.contains(n)) {
      plan.bytes += sizeOf(current);
      continue;
    }
    VocabularyMerge::Records held;
    if (current) {
      if (auto decoded = PersonalVocabulary::decode(*current)) held = VocabularyMerge::records(*decoded);
    }
    if (held == wanted[n]) {
      plan.bytes += sizeOf(current);
      continue;
    }
    Bytes desired;
    if (!wanted[n].empty()) {
      auto encoded = VocabularyMerge::vocabulary(wanted[n]).compact();
      if (!encoded) {
        // The key keeps its value: losing it would lose the words of another machine.
        plan.unencodable.push_back(n);
        plan.bytes += sizeOf(current);
        continue;
      }
      desired = std::move(*encoded);
    }
    if (auto last = rewrites.find(n); last != rewrites.end() && last->second == Rewrite{current, desired}) {
      plan.yielded.push_back(n);
      plan.bytes += sizeOf(current);
      continue;
    }
    plan.writes[n] = desired;
    rewrites[n] = Rewrite{current, desired};
    plan.bytes += sizeOf(desired);
  }
  return plan;
}

}  // namespace tamsel::app::vocabulary
