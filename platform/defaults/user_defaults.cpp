#include "platform/defaults/user_defaults.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>


#include "platform/async/serial_queue.h"
#include "platform/defaults/defaults_coding.h"
#include "platform/defaults/suite_file.h"
#include "platform/os/folder_watcher.h"
#include "platform/os/logger.h"
#include "platform/os/user_folders.h"

namespace tamsel::platform {
namespace {

// A change not yet in the file: a value, or a removal; `sequence` orders changes of one key.
struct Edit {
  std::optional<DefaultsValue> value;
  std::uint64_t sequence = 0;
};

DefaultsDictionary withEdits(DefaultsDictionary values, const std::map<std::string, Edit, std::less<>>& edits) {
  for (const auto& [key, edit] : edits) {
    if (edit.value) {
      values.insert_or_assign(key, *edit.value);
    } else {
      values.erase(key);
    }
  }
  return values;
}

std::mutex& keptAsideMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<UserDefaults::KeptAside>& keptAsideFiles() {
  static std::vector<UserDefaults::KeptAside> files;
  return files;
}
std::function<void(const UserDefaults::KeptAside&)>& keptAsideTeller() {
  static std::function<void(const UserDefaults::KeptAside&)> tell;
  return tell;
}

// Keeps a malformed or unreadable file aside and says so once in the log, to the program's own
// log (UserDefaults::tellKeptAsideTo) and to the views (UserDefaults::keptAside): the suite starts
// afresh. Whether the file is out of the way (kept aside, or gone already).
bool keepAside(const SuiteFile& file, const Logger& logger, const std::string& reason) {
  auto kept = file.keepAside();
  logger.error("defaults suite " + file.path().string() + " cannot be opened: " + reason +
               (kept ? (*kept ? "; kept aside as " + (*kept)->string() : "; gone already") : "; " + kept.error()));
  if (!kept || !*kept) return kept.has_value();
  const UserDefaults::KeptAside record{file.path(), **kept, reason};
  std::function<void(const UserDefaults::KeptAside&)> tell;
  {
    const std::lock_guard hold(keptAsideMutex());
    keptAsideFiles().push_back(record);
    tell = keptAsideTeller();
  }
  if (tell) tell(record);
  return true;
}

const Logger& defaultsLog() {
  static const Logger logger("org.tamsel.platform", "defaults");
  return logger;
}

}  // namespace

struct UserDefaults::Observation::Entry {
  async::Executor executor;
  std::function<void()> changed;
  std::atomic<bool> active = true;
};

// Lock order: ioMutex (file steps, one writer or refresher at a time) before mutex (the values);
// observers are told after both are released.
struct SuiteState : std::enable_shared_from_this<SuiteState> {
  SuiteState(SuiteFile file, Clock& clock, DefaultsDictionary stored)
      : file(std::move(file)), clock(clock), disk(stored), values(std::move(stored)) {}

  // Applies a change in memory at once and schedules the write that takes it to the file.
  void change(std::string_view key, std::optional<DefaultsValue> value) {
    {
      std::lock_guard lock(mutex);
      auto found = values.find(key);
      const bool same = value ? (found != values.end() && found->second == *value) : found == values.end();
      if (same) return;
      if (value) {
        values.insert_or_assign(std::string(key), *value);
      } else {
        values.erase(found);
      }
      pending.insert_or_assign(std::string(key), Edit{std::move(value), nextSequence++});
      if (!writeScheduled) {
        writeScheduled = true;
        queue.asyncAfter(UserDefaults::kCoalescing, [weak = weak_from_this()] {
          if (auto self = weak.lock()) (void)self->write();
        }, clock);
      }
    }
    notifyObservers();
  }

  // Under the suite's lock: the file as it is now, our changes on top, the result in its place.
  std::expected<void, DefaultsError> write() {
    std::lock_guard io(ioMutex);
    std::map<std::string, Edit, std::less<>> edits;
    DefaultsDictionary lastGood;
    std::uint64_t upTo = 0;
    {
      std::lock_guard lock(mutex);
      writeScheduled = false;
      if (pending.empty() && !rewriteAfterKeepingAside) return {};
      edits = pending;
      lastGood = disk;
      upTo = nextSequence;
    }
    auto held = file.lock();
    if (!held) return failedToWrite("lock", held.error());
    file.removeLeftovers();
    auto current = file.read();
    DefaultsDictionary base;
    if (current) {
      // A file gone after we kept a malformed one aside is rebuilt from the last good state.
      base = current->has_value() ? std::move(**current) : (rewriteAfterKeepingAside ? lastGood : DefaultsDictionary{});
    } else if (current.error().keptAside()) {
      keepAside(file, logger, current.error().reason);
      base = std::move(lastGood);
    } else {
      return failed("read", current.error().reason);  // never written over: not ours to replace
    }
    base = withEdits(std::move(base), edits);
    if (auto replaced = file.replace(base); !replaced) return failedToWrite("write", replaced.error());
    if (std::exchange(writeFailing, false)) logger.info("defaults suite " + file.path().string() + " written again");
    rewriteAfterKeepingAside = false;
    adopt(std::move(base), [&] { std::erase_if(pending, [&](const auto& entry) { return entry.second.sequence < upTo; }); });
    return {};
  }

  // The file changed on disk (another process, or our own rename): take what it holds now.
  void refresh() {
    std::lock_guard io(ioMutex);
    auto current = file.read();
    if (!current) {
      if (current.error().kind == SuiteFileProblem::Kind::unusable) {
        logger.error("defaults suite " + file.path().string() + " cannot be read: " + current.error().reason);
        return;
      }
      keepAside(file, logger, current.error().reason);
      {
        std::lock_guard lock(mutex);
        rewriteAfterKeepingAside = true;
      }
      queue.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) (void)self->write();
      });
      return;
    }
    {
      std::lock_guard lock(mutex);
      if (!current->has_value() && rewriteAfterKeepingAside) return;  // gone because we kept it aside
    }
    adopt(current->value_or(DefaultsDictionary{}), [] {});
  }

  // Takes `stored` as the file's content (after `settle` has updated what is pending) and tells
  // the observers when the values anybody reads have changed.
  template <class Settle>
  void adopt(DefaultsDictionary stored, Settle settle) {
    bool changed = false;
    {
      std::lock_guard lock(mutex);
      settle();
      disk = std::move(stored);
      DefaultsDictionary merged = withEdits(disk, pending);
      changed = merged != values;
      if (changed) values = std::move(merged);
    }
    if (changed) notifyObservers();
  }

  // Under ioMutex. The changes stay pending and are tried again later (a full disk), said once until
  // a write goes through.
  std::unexpected<DefaultsError> failedToWrite(std::string_view step, const std::string& reason) {
    DefaultsError error{"defaults suite " + file.path().string() + ": " + std::string(step) + ": " + reason};
    const auto every = std::chrono::duration_cast<std::chrono::seconds>(UserDefaults::kRetry).count();
    if (!std::exchange(writeFailing, true)) logger.error(error.message + "; trying again every " + std::to_string(every) + " s");
    std::lock_guard lock(mutex);
    if (!writeScheduled && retries) {
      writeScheduled = true;
      queue.asyncAfter(UserDefaults::kRetry, [weak = weak_from_this()] {
        if (auto self = weak.lock()) (void)self->write();
      }, clock);
    }
    return std::unexpected(std::move(error));
  }

  std::unexpected<DefaultsError> failed(std::string_view step, const std::string& reason) {
    DefaultsError error{"defaults suite " + file.path().string() + ": " + std::string(step) + ": " + reason};
    logger.error(error.message);
    return std::unexpected(std::move(error));
  }

  void notifyObservers() {
    std::vector<std::shared_ptr<UserDefaults::Observation::Entry>> told;
    {
      std::lock_guard lock(observersMutex);
      told = observers;
    }
    for (auto& entry : told) {
      entry->executor.post([entry] {
        if (entry->active.load()) entry->changed();
      });
    }
  }

  template <class Read>
  auto read(std::string_view key, Read convert) const {
    std::lock_guard lock(mutex);
    auto found = values.find(key);
    return convert(found == values.end() ? nullptr : &found->second);
  }

  const SuiteFile file;
  Clock& clock;
  const Logger& logger = defaultsLog();
  const SerialQueue queue{"org.tamsel.defaults"};

  std::mutex ioMutex;
  mutable std::mutex mutex;
  DefaultsDictionary disk;    // the file as last read or written
  DefaultsDictionary values;  // what reads see: the file with the pending changes on top
  std::map<std::string, Edit, std::less<>> pending;
  std::uint64_t nextSequence = 1;
  bool writeScheduled = false;
  // Under mutex: false once the UserDefaults is going, whose last flush arms no retry (the queue and
  // clock it would run on may be gone before the state).
  bool retries = true;
  bool rewriteAfterKeepingAside = false;
  bool writeFailing = false;  // under ioMutex: the last write failed, and said so

  std::mutex observersMutex;
  std::vector<std::shared_ptr<UserDefaults::Observation::Entry>> observers;

  std::unique_ptr<FolderWatcher> watcher;  // last member: stopped first, before what it reaches
};

namespace {

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, std::weak_ptr<UserDefaults>>& registry() {
  static auto* suites = new std::map<std::string, std::weak_ptr<UserDefaults>>;
  return *suites;
}

}  // namespace

std::expected<std::shared_ptr<UserDefaults>, DefaultsError> UserDefaults::open(std::string_view suite, Clock& clock) {
  auto folder = userConfigFolder();
  if (!folder) return std::unexpected(DefaultsError{"open defaults suite " + std::string(suite) + ": " + folder.error().description()});
  return openIn(*folder, suite, clock);
}

std::expected<std::shared_ptr<UserDefaults>, DefaultsError> UserDefaults::openIn(const std::filesystem::path& folder,
                                                                                 std::string_view suite, Clock& clock) {
  const std::string what = "open defaults suite " + std::string(suite);
  if (!isPlainName(suite)) return std::unexpected(DefaultsError{what + ": not a plain name"});
  auto privateFolder = ensurePrivateFolder(folder);
  if (!privateFolder) return std::unexpected(DefaultsError{what + ": " + privateFolder.error().description()});
  SuiteFile file(*privateFolder / (std::string(suite) + ".json"));

  std::lock_guard lock(registryMutex());
  auto& known = registry()[file.path().string()];
  if (auto existing = known.lock()) return existing;

  auto stored = file.read();
  if (!stored) {
    // A file set aside leaves the suite on its defaults, said where the suite's user reads it.
    if (!stored.error().keptAside() || !keepAside(file, defaultsLog(), stored.error().reason))
      return std::unexpected(DefaultsError{what + ": " + stored.error().reason});
    stored = std::optional<DefaultsDictionary>();
  }
  auto state = std::make_shared<SuiteState>(file, clock, stored->value_or(DefaultsDictionary{}));
  // The file's replacement is what arrives (its rename), not writes to it.
  state->watcher = std::make_unique<FolderWatcher>(
      file.path().parent_path(), [name = file.path().filename().string()](std::string_view event) { return event == name; },
      [weak = std::weak_ptr<SuiteState>(state), queue = state->queue] {
        queue.async([weak] {
          if (auto self = weak.lock()) self->refresh();
        });
      });
  if (!state->watcher->error().empty()) return std::unexpected(DefaultsError{what + ": watch folder: " + state->watcher->error()});
  std::shared_ptr<UserDefaults> defaults(new UserDefaults(std::move(state)));
  known = defaults;
  return defaults;
}

UserDefaults::UserDefaults(std::shared_ptr<SuiteState> state) : state_(std::move(state)) {}

std::vector<UserDefaults::KeptAside> UserDefaults::keptAside() {
  const std::lock_guard hold(keptAsideMutex());
  return keptAsideFiles();
}

void UserDefaults::tellKeptAsideTo(std::function<void(const KeptAside&)> tell) {
  std::vector<KeptAside> earlier;
  {
    const std::lock_guard hold(keptAsideMutex());
    keptAsideTeller() = tell;
    earlier = keptAsideFiles();
  }
  if (tell)
    for (const auto& kept : earlier) tell(kept);
}

UserDefaults::~UserDefaults() {
  {
    std::lock_guard lock(state_->mutex);
    state_->retries = false;
  }
  (void)flush();
  state_->watcher.reset();
}

const std::filesystem::path& UserDefaults::path() const { return state_->file.path(); }

bool UserDefaults::boolForKey(std::string_view key) const {
  return state_->read(key, [](const DefaultsValue* value) {
    if (value == nullptr) return false;
    if (auto* held = value->get<bool>()) return *held;
    if (auto* held = value->get<std::int64_t>()) return *held != 0;
    if (auto* held = value->get<double>()) return *held != 0.0;
    return false;
  });
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  return state_->read(key, [](const DefaultsValue* value) -> std::int64_t {
    if (value == nullptr) return 0;
    if (auto* held = value->get<std::int64_t>()) return *held;
    if (auto* held = value->get<bool>()) return *held ? 1 : 0;
    if (auto* held = value->get<double>()) {
      if (std::isnan(*held)) return 0;
      constexpr double kLimit = 9223372036854775808.0;  // 2^63
      if (*held >= kLimit) return std::numeric_limits<std::int64_t>::max();
      if (*held < -kLimit) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(*held);
    }
    return 0;
  });
}

double UserDefaults::doubleForKey(std::string_view key) const {
  return state_->read(key, [](const DefaultsValue* value) -> double {
    if (value == nullptr) return 0;
    if (auto* held = value->get<double>()) return *held;
    if (auto* held = value->get<std::int64_t>()) return static_cast<double>(*held);
    if (auto* held = value->get<bool>()) return *held ? 1 : 0;
    return 0;
  });
}

namespace {

// A read of one kind only: the value when it is of that kind, else nothing.
template <class Kind>
auto only() {
  return [](const DefaultsValue* value) -> std::optional<Kind> {
    if (value == nullptr) return std::nullopt;
    if (auto* held = value->get<Kind>()) return *held;
    return std::nullopt;
  };
}

}  // namespace

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const { return state_->read(key, only<std::string>()); }
std::optional<DefaultsArray> UserDefaults::arrayForKey(std::string_view key) const { return state_->read(key, only<DefaultsArray>()); }
std::optional<DefaultsDictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  return state_->read(key, only<DefaultsDictionary>());
}
std::optional<Date> UserDefaults::dateForKey(std::string_view key) const { return state_->read(key, only<Date>()); }
std::optional<DefaultsData> UserDefaults::dataForKey(std::string_view key) const { return state_->read(key, only<DefaultsData>()); }

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
  return state_->read(key, [](const DefaultsValue* value) -> std::optional<std::vector<std::string>> {
    const DefaultsArray* array = value == nullptr ? nullptr : value->get<DefaultsArray>();
    if (array == nullptr) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const auto& element : *array) {
      const auto* text = element.get<std::string>();
      if (text == nullptr) return std::nullopt;
      strings.push_back(*text);
    }
    return strings;
  });
}

std::optional<DefaultsValue> UserDefaults::objectForKey(std::string_view key) const {
  return state_->read(key, [](const DefaultsValue* value) -> std::optional<DefaultsValue> {
    if (value == nullptr) return std::nullopt;
    return *value;
  });
}

void UserDefaults::visit(std::string_view key, void (*read)(const DefaultsValue*, void*), void* context) const {
  state_->read(key, [&](const DefaultsValue* value) { read(value, context); });
}

DefaultsDictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(state_->mutex);
  return state_->values;
}

std::expected<void, DefaultsError> UserDefaults::set(DefaultsValue value, std::string_view key) {
  auto storable = checkStorable(value);
  if (storable) storable = checkStorable(DefaultsValue(key));
  if (!storable) return std::unexpected(DefaultsError{"set \"" + std::string(key) + "\": " + storable.error()});
  state_->change(key, std::move(value));
  return {};
}

void UserDefaults::removeObject(std::string_view key) { state_->change(key, std::nullopt); }

std::expected<void, DefaultsError> UserDefaults::flush() { return state_->write(); }

UserDefaults::Observation UserDefaults::addObserver(async::Executor executor, std::function<void()> changed) {
  auto entry = std::make_shared<Observation::Entry>(std::move(executor), std::move(changed));
  {
    std::lock_guard lock(state_->observersMutex);
    state_->observers.push_back(entry);
  }
  return Observation(state_, std::move(entry));
}

UserDefaults::Observation::Observation(std::weak_ptr<SuiteState> suite, std::shared_ptr<Entry> entry)
    : suite_(std::move(suite)), entry_(std::move(entry)) {}

UserDefaults::Observation::~Observation() {
  if (!entry_) return;
  entry_->active = false;
  if (auto suite = suite_.lock()) {
    std::lock_guard lock(suite->observersMutex);
    std::erase(suite->observers, entry_);
  }
}

}  // namespace tamsel::platform
