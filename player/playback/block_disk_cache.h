#pragma once
// Blocks of remote media files on disk, so that a title streamed again, or a part of it that left
// the memory cache, is read from disk instead of the network. No index or metadata file: usage is
// learned by scanning the folder, and a block's last use is its file's modification time. Kept under
// budget by deleting the least recently used files, down to 90 % of the budget.
//
// Layout: <directory>/<key>/<block index in decimal>, the block's bytes and nothing else.
// Reads run on the caller's thread and take no lock; writes and evictions run one at a time on the
// serial queue "org.tamsel.player.block-cache". `lock_` guards only `used_`.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/serial_queue.h"
#include "platform/os/logger.h"

namespace tamsel::player {

class BlockDiskCache {
 public:
  static constexpr std::int64_t kDefaultBudget = std::int64_t{4} << 30;

  // Touches nothing on disk.
  BlockDiskCache(std::filesystem::path directory, std::int64_t budget);
  // Waits for the queued writes: they use the cache.
  ~BlockDiskCache();
  BlockDiskCache(const BlockDiskCache&) = delete;
  BlockDiskCache& operator=(const BlockDiskCache&) = delete;
  // The process's cache: "Tamsel/blocks" in the user's cache folder, 4 GiB; none when the cache
  // folder cannot be named (no home).
  static BlockDiskCache* shared();

  const std::filesystem::path& directory() const { return directory_; }
  std::int64_t budget() const { return budget_; }

  // The block's bytes when its file holds exactly `expected` bytes (its date is refreshed), else none.
  std::optional<std::vector<std::uint8_t>> read(std::string_view key, std::int64_t index, std::size_t expected) const;
  // Returns at once; the file is written later, atomically, and may start an eviction.
  void write(std::string key, std::int64_t index, std::vector<std::uint8_t> bytes);
  // Blocks until the writes and evictions queued so far have run (tests, shutdown).
  void waitForWrites() const;

  // A remote file's identity: the parts "http-block-v2", the URL, the representation URL (or the
  // URL), the size, the strong ETag and every header name and value in name order, each written as
  // its UTF-8 length, ":" and itself; the first 12 bytes of that text's SHA-256 in hex.
  static std::string key(std::string_view url, std::int64_t size, std::string_view strongETag,
                         const std::map<std::string, std::string>& headers,
                         const std::optional<std::string>& representationURL);
  // The first 12 bytes of SHA-256 of "<url>#<size>" in hex (scrub thumbnails' entries).
  static std::string key(std::string_view url, std::int64_t size);

 private:
  struct BlockFile {
    std::filesystem::path path;
    std::int64_t size = 0;
    std::filesystem::file_time_type date{};
  };
  std::vector<BlockFile> blockFiles() const;
  std::int64_t scanUsed() const;
  void evict();
  std::filesystem::path file(std::string_view key, std::int64_t index) const;

  std::filesystem::path directory_;
  std::int64_t budget_;
  mutable std::mutex lock_;
  platform::SerialQueue writes_{"org.tamsel.player.block-cache"};
  platform::Logger log_{"org.tamsel.player", "block-cache"};
  std::optional<std::int64_t> used_;  // under lock_; absent until the first write
};

}  // namespace tamsel::player
