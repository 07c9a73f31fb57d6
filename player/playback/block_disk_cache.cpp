#include "player/playback/block_disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <system_error>

#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/os/crypto.h"
#include "platform/os/user_folders.h"

namespace tamsel::player {
namespace {

// Keys are our own hex digests or session names; anything that could leave the folder is refused.
bool plainKey(std::string_view key) {
  return !key.empty() && key.find('/') == std::string_view::npos && key.front() != '.' &&
         key.find('\0') == std::string_view::npos;
}

std::string digestKey(std::string_view text) {
  const auto digest = platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return platform::hexText(std::span(digest).first(12));
}

void appendPart(std::string& text, std::string_view part) {
  text += std::to_string(part.size());
  text += ':';
  text += part;
}

// A temporary file in the same folder renamed over the block: a reader sees the old file or the
// new one. No fsync: a cache torn by a crash reads as a wrong length and is fetched again.
std::optional<std::string> writeReplacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::error_code(errno, std::generic_category()).message();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const auto message = std::error_code(errno, std::generic_category()).message();
      ::close(fd);
      ::unlink(temporary.c_str());
      return message;
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const auto message = std::error_code(errno, std::generic_category()).message();
    ::unlink(temporary.c_str());
    return message;
  }
  return std::nullopt;
}

}  // namespace

BlockDiskCache::BlockDiskCache(std::filesystem::path directory, std::int64_t budget)
    : directory_(std::move(directory)), budget_(budget) {}

BlockDiskCache::~BlockDiskCache() { waitForWrites(); }

BlockDiskCache* BlockDiskCache::shared() {
  static BlockDiskCache* const cache = []() -> BlockDiskCache* {
    const auto folder = platform::userCacheFolder();
    if (!folder) return nullptr;
    return new BlockDiskCache(*folder / "Tamsel" / "blocks", kDefaultBudget);  // lives as long as the process
  }();
  return cache;
}

std::filesystem::path BlockDiskCache::file(std::string_view key, std::int64_t index) const {
  return directory_ / std::string(key) / std::to_string(index);
}

std::optional<std::vector<std::uint8_t>> BlockDiskCache::read(std::string_view key, std::int64_t index,
                                                              std::size_t expected) const {
  if (!plainKey(key) || index < 0) return std::nullopt;
  const auto path = file(key, index);
  auto bytes = platform::readFileBytes(path, expected);
  if (!bytes || bytes->size() != expected) return std::nullopt;
  std::error_code ignored;
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ignored);
  return std::move(*bytes);
}

void BlockDiskCache::write(std::string key, std::int64_t index, std::vector<std::uint8_t> bytes) {
  if (!plainKey(key) || index < 0) return;
  writes_.async([this, key = std::move(key), index, bytes = std::move(bytes)] {
    const auto made = platform::makePrivateFolder(directory_ / key);
    std::optional<std::string> failure;
    if (!made) {
      failure = made.error().code.message();
    } else {
      failure = writeReplacing(file(key, index), bytes);
    }
    if (failure) {
      log_.error("write " + key + "/" + std::to_string(index) + ": " + *failure);
      return;
    }
    bool over = false;
    {
      std::lock_guard guard(lock_);
      if (!used_) used_ = scanUsed() - static_cast<std::int64_t>(bytes.size());  // the scan saw this file
      *used_ += static_cast<std::int64_t>(bytes.size());
      over = *used_ > budget_;
    }
    if (over) evict();
  });
}

void BlockDiskCache::waitForWrites() const {
  std::promise<void> done;
  auto finished = done.get_future();
  writes_.async([&done] { done.set_value(); });
  finished.wait();
}

std::vector<BlockDiskCache::BlockFile> BlockDiskCache::blockFiles() const {
  std::vector<BlockFile> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(directory_, error);
  if (error) return files;
  for (auto end = std::filesystem::recursive_directory_iterator(); walk != end; walk.increment(error)) {
    if (error) break;
    std::error_code entryError;
    if (!walk->is_regular_file(entryError) || entryError) continue;
    BlockFile found{walk->path(), 0, std::filesystem::file_time_type::min()};
    const auto size = walk->file_size(entryError);
    if (!entryError) found.size = static_cast<std::int64_t>(size);
    const auto date = walk->last_write_time(entryError);
    if (!entryError) found.date = date;
    files.push_back(std::move(found));
  }
  return files;
}

std::int64_t BlockDiskCache::scanUsed() const {
  std::int64_t total = 0;
  for (const BlockFile& found : blockFiles()) total += found.size;
  return total;
}

void BlockDiskCache::evict() {
  auto files = blockFiles();
  std::ranges::stable_sort(files, {}, &BlockFile::date);
  std::int64_t total = 0;
  for (const BlockFile& found : files) total += found.size;
  const std::int64_t target = (budget_ / 10) * 9;
  long removed = 0;
  for (const BlockFile& found : files) {
    if (total <= target) break;
    std::error_code ignored;
    std::filesystem::remove(found.path, ignored);
    total -= found.size;
    ++removed;
  }
  {
    std::lock_guard guard(lock_);
    used_ = total;
  }
  log_.info("evicted " + std::to_string(removed) + " blocks; " + std::to_string(total / 1048576) + " MiB on disk");
}

std::string BlockDiskCache::key(std::string_view url, std::int64_t size, std::string_view strongETag,
                                const std::map<std::string, std::string>& headers,
                                const std::optional<std::string>& representationURL) {
  std::string text;
  appendPart(text, "http-block-v2");
  appendPart(text, url);
  appendPart(text, representationURL ? std::string_view(*representationURL) : url);
  appendPart(text, std::to_string(size));
  appendPart(text, strongETag);
  for (const auto& [name, value] : headers) {  // std::map: ascending byte order of names
    appendPart(text, name);
    appendPart(text, value);
  }
  return digestKey(text);
}

std::string BlockDiskCache::key(std::string_view url, std::int64_t size) {
  return digestKey(std::string(url) + "#" + std::to_string(size));
}

}  // namespace tamsel::player
