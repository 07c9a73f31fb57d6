#include "player/client/jellyfin_cache.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <system_error>

#include "common/tamsel_identity.h"
#include "platform/async/task.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/os/crypto.h"
#include "platform/os/user_folders.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
namespace fs = std::filesystem;

constexpr auto freshFor = std::chrono::seconds(20);

}  // namespace

JellyfinCache::JellyfinCache(Options options, platform::Clock& clock, JellyfinCacheEvents& events)
    : options_(std::move(options)), clock_(clock), events_(events) {}

JellyfinCache::~JellyfinCache() { waitUntilIdle(); }

bool JellyfinCache::enabledBy(const char* environmentValue) {
  return environmentValue == nullptr || std::string_view(environmentValue) != "0";
}

JellyfinCache& JellyfinCache::shared() {
  static JellyfinCache* cache = [] {
    Options options;
    options.enabled = enabledBy(std::getenv("TAMSEL_JELLYFIN_CACHE"));
    if (auto caches = platform::userCacheFolder()) {
      options.directory = *caches / common::TamselIdentity::supportFolderName() / "jellyfin";
    } else {
      options.enabled = false;  // nowhere private to keep the files
    }
    return new JellyfinCache(std::move(options), platform::Clock::monotonic(), JellyfinCacheEvents::shared());
  }();
  return *cache;
}

std::string JellyfinCache::key(std::string_view server, std::string_view user, std::string_view path,
                               const std::map<std::string, std::string>& query) {
  // std::map orders names by byte, which for UTF-8 is code-point order.
  std::string text = std::string(server) + "|" + std::string(user) + "|" + std::string(path) + "?";
  bool first = true;
  for (const auto& [name, value] : query) {
    if (!first) text += '&';
    first = false;
    text += name + "=" + value;
  }
  const auto digest = platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return platform::hexText(std::span(digest).first(16));
}

fs::path JellyfinCache::fileFor(const std::string& key) const { return options_.directory / (key + ".json"); }

std::optional<JellyfinCache::Lookup> JellyfinCache::lookup(const std::string& key) {
  if (!options_.enabled) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (auto found = memory_.find(key); found != memory_.end()) {
      const auto& entry = found->second;
      const bool revalidate = stale_.contains(key) || !entry.checked || clock_.now() - *entry.checked > freshFor;
      ++stats_.hits;
      return Lookup{entry.data, revalidate};
    }
  }
  const fs::path file = fileFor(key);
  auto data = platform::readFileBytes(file, platform::file_limits::document);
  if (!data) {
    std::lock_guard lock(mutex_);
    ++stats_.misses;
    return std::nullopt;
  }
  {
    std::lock_guard lock(mutex_);
    memory_[key] = Entry{*data, std::nullopt};
    ++stats_.hits;
  }
  std::error_code ignored;
  fs::last_write_time(file, fs::file_time_type::clock::now(), ignored);
  return Lookup{std::move(*data), true};
}

void JellyfinCache::store(const std::string& key, Bytes data) {
  if (!options_.enabled) return;
  remember(key, std::move(data));
}

void JellyfinCache::remember(const std::string& key, Bytes data) {
  {
    std::lock_guard lock(mutex_);
    memory_[key] = Entry{data, clock_.now()};
    stale_.erase(key);
    ++pendingWrites_;
  }
  writes_.async([this, key, data = std::move(data)]() mutable { write(key, std::move(data)); });
}

std::int64_t JellyfinCache::scanFolder() const {
  std::int64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(options_.directory, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    const auto size = it->file_size(sizeError);
    if (!sizeError) total += static_cast<std::int64_t>(size);
  }
  return total;
}

void JellyfinCache::write(const std::string& key, Bytes data) {
  (void)platform::makePrivateFolder(options_.directory);
  {
    // The first total of the run is taken before this write, so that its body is not counted twice
    // (once by the scan, once by the addition below).
    std::lock_guard lock(mutex_);
    if (!diskBytes_) diskBytes_ = scanFolder();
  }
  (void)platform::writeFileAtomically(fileFor(key), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0600);
  bool over = false;
  {
    std::lock_guard lock(mutex_);
    *diskBytes_ += static_cast<std::int64_t>(data.size());
    over = *diskBytes_ > static_cast<std::int64_t>(options_.evictAbove);
  }
  if (over) evict();
  // Signalled under the lock: the destructor, waiting for idle, frees the condition variable as soon
  // as it sees no write pending.
  std::lock_guard lock(mutex_);
  --pendingWrites_;
  idle_.notify_all();
}

void JellyfinCache::evict() {
  struct Listed {
    fs::path path;
    std::uint64_t size = 0;
    fs::file_time_type modified = fs::file_time_type::min();
  };
  std::vector<Listed> listed;
  std::error_code error;
  for (fs::directory_iterator it(options_.directory, error), end; !error && it != end; it.increment(error)) {
    std::error_code statusError;
    if (!it->exists(statusError) || statusError) continue;  // attributes unreadable: neither counted nor removed
    Listed entry{it->path()};
    std::error_code sizeError, timeError;
    if (auto size = it->file_size(sizeError); !sizeError) entry.size = size;
    if (auto time = it->last_write_time(timeError); !timeError) entry.modified = time;
    listed.push_back(std::move(entry));
  }
  std::ranges::stable_sort(listed, {}, &Listed::modified);
  std::uint64_t total = 0;
  for (const auto& entry : listed) total += entry.size;
  for (const auto& entry : listed) {
    if (total <= options_.evictTo) break;
    std::error_code ignored;
    fs::remove(entry.path, ignored);
    total -= entry.size;
  }
  std::lock_guard lock(mutex_);
  diskBytes_ = static_cast<std::int64_t>(total);
}

void JellyfinCache::endRevalidation(const std::string& key) {
  std::lock_guard lock(mutex_);  // signalled under the lock, as a write's end is
  inFlight_.erase(key);
  idle_.notify_all();
}

void JellyfinCache::revalidate(const std::string& key, std::string label, Fetch fetch) {
  {
    std::lock_guard lock(mutex_);
    if (!inFlight_.insert(key).second) return;  // one at a time; a later one is dropped
  }
  auto body = [this, key, label = std::move(label), fetch = std::move(fetch)]() -> async::Async<void> {
    auto fetched = co_await fetch();
    if (!fetched) {
      endRevalidation(key);
      co_return;
    }
    std::optional<std::size_t> oldBytes;
    bool same = false;
    {
      std::lock_guard lock(mutex_);
      ++stats_.revalidations;
      if (auto found = memory_.find(key); found != memory_.end()) {
        oldBytes = found->second.data.size();
        same = found->second.data == *fetched;
        if (same) {
          found->second.checked = clock_.now();
          stale_.erase(key);
        }
      }
      if (!same) ++stats_.changed;
    }
    if (!same) {
      const std::size_t newBytes = fetched->size();
      remember(key, std::move(*fetched));
      log_.info("revalidated " + label + ": changed (" + std::to_string(oldBytes.value_or(0)) + " → " +
                std::to_string(newBytes) + " bytes)");
      events_.bump();
    }
    endRevalidation(key);
  };
  async::spawn(async::Executor::pool(), std::move(body));
}

void JellyfinCache::invalidateAll(std::string_view reason) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : memory_) stale_.insert(key);
  }
  log_.info("stale: " + std::string(reason));
  events_.bump();
}

JellyfinCache::Stats JellyfinCache::currentStats() const {
  std::lock_guard lock(mutex_);
  Stats stats = stats_;
  stats.memoryEntries = static_cast<std::int64_t>(memory_.size());
  stats.diskBytes = diskBytes_.value_or(0);
  return stats;
}

void JellyfinCache::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return inFlight_.empty() && pendingWrites_ == 0; });
}

}  // namespace tamsel::player
