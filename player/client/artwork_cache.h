#pragma once
// ArtworkCache: the HTTP cache of the player's artwork (the URL loading system's shared cache in
// the original, which libcurl does not have): answers by URL, 64 MiB in memory (least recently used
// go first) and 512 MiB on disk in "<support folder>/images" of the user's cache folder (oldest
// modification time first, refreshed on each read). Artwork URLs name the image's tag, which changes
// with the image, so an entry stays valid until it is evicted. Safe from any thread; files are
// named by the SHA-256 of the URL, so no URL text reaches the file system.
//
// Lock order: `mutex_` alone, never held across a transfer.
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "player/client/jellyfin_client.h"

namespace tamsel::player {

class ArtworkCache {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Options {
    std::filesystem::path directory{};
    std::uint64_t memoryCapacity = 64ull << 20;
    std::uint64_t diskCapacity = 512ull << 20;
  };

  explicit ArtworkCache(Options options) : options_(std::move(options)) {}
  // The process's artwork cache, made on first use (JellyfinCache.installImageCache).
  static ArtworkCache& installImageCache();

  std::optional<Bytes> cached(const std::string& url);
  // Keeps a successful answer's body, in memory and on disk.
  void store(const std::string& url, const Bytes& body);
  // The artwork at `url` from the cache, else fetched with `client`'s identity and session (no
  // token: artwork needs no sign-in) and kept when the status is 200.
  platform::async::Async<JellyfinResult<Bytes>> load(JellyfinClient client, std::string url);

  std::uint64_t memoryBytes() const;

 private:
  std::filesystem::path fileFor(const std::string& url) const;
  void remember(const std::string& url, const Bytes& body);  // under mutex_
  void trimDisk();

  const Options options_;
  mutable std::mutex mutex_;
  std::list<std::string> recency_;  // most recent first; guarded by mutex_
  struct Entry {
    Bytes body{};
    std::list<std::string>::iterator place{};
  };
  std::map<std::string, Entry> memory_;  // guarded by mutex_
  std::uint64_t memoryBytes_ = 0;  // guarded by mutex_
};

}  // namespace tamsel::player
