#pragma once
// JellyfinCache: the media server's JSON answers kept in memory and on disk, served at once and
// revalidated in the background (stale while revalidate). One process-wide instance serves every
// server and user; tests make their own.
//
// A memory entry is fresh for 20 s after it was stored or confirmed (exactly 20 s is still fresh);
// a body read from disk, an older one, or one declared stale by invalidateAll() is served with
// `revalidate` set. A revalidation runs once per key at a time; one that brings the same bytes only
// confirms the entry, one that brings others replaces it and bumps JellyfinCacheEvents. Files are
// "<key>.json" in the cache folder, written whole and atomically on a serial queue; when the folder
// passes 200 MiB the oldest (by modification time, which a load from disk refreshes) go until at
// most 180 MiB remain. No call reports an error: a file-system failure is ignored where it happens.
//
// Lock order: `mutex_` alone, held only for map and set updates (and the one folder scan that
// first sets the disk total), never across a fetch or a callback.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/serial_queue.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "player/client/artwork_cache.h"
#include "player/client/jellyfin_cache_events.h"

namespace tamsel::player {

class JellyfinCache {
 public:
  using Bytes = std::vector<std::uint8_t>;

  struct Options {
    bool enabled = true;
    std::filesystem::path directory{};  // made on the first write
    std::uint64_t evictAbove = 200ull << 20;  // a store that lifts the total past this evicts
    std::uint64_t evictTo = 180ull << 20;  // down to at most this
  };

  struct Stats {
    std::int64_t hits = 0;  // lookups answered from memory or disk, fresh or stale
    std::int64_t misses = 0;  // lookups (enabled) that found neither
    std::int64_t revalidations = 0;  // background fetches that returned a body
    std::int64_t changed = 0;  // of those, the ones with other bytes
    std::int64_t memoryEntries = 0;
    std::int64_t diskBytes = 0;  // 0 until the first store of the run
    bool operator==(const Stats&) const = default;
  };

  struct Lookup {
    Bytes data{};
    bool revalidate = false;  // the caller should start a revalidation
  };

  // A repeat of the request: the current body, or nothing when it failed.
  using Fetch = std::function<platform::async::Async<std::optional<Bytes>>()>;

  // `clock` times freshness; `events` is told of changes. Both outlive the cache.
  JellyfinCache(Options options, platform::Clock& clock, JellyfinCacheEvents& events);
  ~JellyfinCache();
  JellyfinCache(const JellyfinCache&) = delete;
  JellyfinCache& operator=(const JellyfinCache&) = delete;

  // In "<support folder>/jellyfin" inside the user's cache folder; off when TAMSEL_JELLYFIN_CACHE is
  // exactly "0".
  static JellyfinCache& shared();
  // The artwork's HTTP cache, installed on first use (the media library coordinator touches it once).
  static ArtworkCache& installImageCache() { return ArtworkCache::installImageCache(); }
  // Whether the environment's value switches the cache on (anything but exactly "0", or none).
  static bool enabledBy(const char* environmentValue);

  // 32 lowercase hex digits: the first 16 bytes of SHA-256 over
  // "<server>|<user>|<path>?<name>=<value>&..." with the query sorted by name and nothing escaped.
  static std::string key(std::string_view server, std::string_view user, std::string_view path,
                         const std::map<std::string, std::string>& query);

  std::optional<Lookup> lookup(const std::string& key);
  // Returns at once; the file is written on the write queue.
  void store(const std::string& key, Bytes data);
  // Returns at once; `label` names the request in the log (no query: it may hold a key).
  void revalidate(const std::string& key, std::string label, Fetch fetch);
  void invalidateAll(std::string_view reason);
  Stats currentStats() const;

  // Waits until no revalidation runs and every queued write and eviction is done (tests, shutdown).
  void waitUntilIdle();

 private:
  struct Entry {
    Bytes data{};
    std::optional<platform::Clock::Instant> checked{};  // none: loaded from disk, never confirmed
  };

  std::filesystem::path fileFor(const std::string& key) const;
  // Memory entry now, key no longer stale, file written later (lock not held).
  void remember(const std::string& key, Bytes data);
  void write(const std::string& key, Bytes data);
  void evict();
  std::int64_t scanFolder() const;
  void endRevalidation(const std::string& key);

  const Options options_;
  platform::Clock& clock_;
  JellyfinCacheEvents& events_;
  const platform::Logger log_{"org.tamsel.player", "jellyfin-cache"};
  platform::SerialQueue writes_{"org.tamsel.player.jellyfin-cache"};

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, Entry> memory_;  // guarded by mutex_
  std::set<std::string> stale_;  // guarded by mutex_
  std::set<std::string> inFlight_;  // guarded by mutex_
  Stats stats_;  // guarded by mutex_ (memoryEntries and diskBytes are filled when read)
  std::optional<std::int64_t> diskBytes_;  // guarded by mutex_
  int pendingWrites_ = 0;  // guarded by mutex_
};

}  // namespace tamsel::player
