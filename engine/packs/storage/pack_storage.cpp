#include "engine/packs/storage/pack_storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string_view>
#include <system_error>

#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/install/install_lock.h"
#include "platform/base/file.h"

namespace tamsel::engine::PackStorage {
namespace {

namespace fs = std::filesystem;
using MLXPackStore::InstallLock;

// A URL's standardised form: no ".", ".." or empty pieces, no trailing separator.
fs::path standardised(const fs::path& path) {
  auto normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool somethingAt(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

std::optional<struct stat> lstatOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

int64_t allocated(const struct stat& info) { return static_cast<int64_t>(info.st_blocks) * 512; }

// The names of Layout::chunks of an install folder's layout: none without one; the read's failure.
std::expected<std::set<std::string>, ChunkedPack::Failure> layoutChunks(const fs::path& dir) {
  auto layout = ChunkedPack::layout(dir);
  if (!layout) return std::unexpected(std::move(layout.error()));
  std::set<std::string> names;
  if (*layout)
    for (const auto& chunk : (*layout)->chunks()) names.insert(chunk.sha256);
  return names;
}

// Allocated bytes of every regular file inside dir, at every depth, except hard links of chunk files.
int64_t ownBytes(const fs::path& dir, const std::set<uint64_t>& chunkInodes) {
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  int64_t bytes = 0;
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto info = lstatOf(it->path());
    if (info && S_ISREG(info->st_mode) && !chunkInodes.contains(static_cast<uint64_t>(info->st_ino)))
      bytes += allocated(*info);
  }
  return bytes;
}

// Path halving, as the grouping's union-find.
size_t find(std::vector<size_t>& parent, size_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// The locks a removal holds, released in reverse order of taking (and by the holder's destructor
// should a wait be cancelled).
struct Held {
  std::shared_ptr<InstallLock> pack, store;
  void release() {
    if (store) store->release();
    if (pack) pack->release();
    store.reset();
    pack.reset();
  }
  ~Held() { release(); }
};

// The union of the chunk names of every install folder of the root but `except`; the first layout
// that cannot be read stops it.
std::expected<std::set<std::string>, Error> listedChunks(const fs::path& root, const std::optional<fs::path>& except) {
  std::set<std::string> names;
  for (const auto& dir : packDirectories(root)) {
    if (dir == except) continue;
    auto listed = layoutChunks(dir);
    if (!listed) return std::unexpected(std::move(listed.error()));
    names.merge(*listed);
  }
  return names;
}

// remove() under both locks: what the removal deletes, and the bytes it freed.
std::expected<int64_t, Error> removeLocked(const fs::path& dir, const fs::path& root, const fs::path& store,
                                           const Usage& before) {
  const auto own = layoutChunks(dir).value_or(std::set<std::string>{});
  auto others = listedChunks(root, dir);
  if (!others) return std::unexpected(std::move(others.error()));
  std::error_code removing;
  // remove_all never follows a link: a link inside the pack goes, its target stays.
  fs::remove_all(dir, removing);
  if (removing) return std::unexpected(MLXPackStore::Error(platform::FileError{"remove", dir, removing}));
  std::set<std::string> dropped;
  std::ranges::set_difference(own, *others, std::inserter(dropped, dropped.end()));
  if (auto drop = dropChunks(dropped, store); !drop) return std::unexpected(std::move(drop.error()));
  return std::max<int64_t>(0, before.totalBytes() - measure(root).totalBytes());
}

// removeUnusedChunks() under the store's lock.
std::expected<int64_t, Error> removeUnusedLocked(const fs::path& root, const fs::path& store) {
  const Usage usage = measure(root);
  auto used = listedChunks(root, std::nullopt);
  if (!used) return std::unexpected(std::move(used.error()));
  std::set<std::string> unused;
  for (const auto& [name, file] : chunkFiles(store))
    if (!used->contains(name)) unused.insert(name);
  if (auto drop = dropChunks(unused, store); !drop) return std::unexpected(std::move(drop.error()));
  return usage.unusedChunkBytes;
}

}  // namespace

std::string description(const Error& error) {
  if (const auto* store = std::get_if<MLXPackStore::Error>(&error)) return MLXPackStore::description(*store);
  return std::get<ChunkedPack::Failure>(error).description();
}

int64_t Usage::totalBytes() const {
  int64_t total = sharedAcrossGroupsBytes + unusedChunkBytes;
  for (const auto& pack : packs) total += pack.uniqueBytes;
  for (const auto& group : groups) total += group.sharedBytes;
  return total;
}

const Pack* Usage::pack(const fs::path& url) const {
  const auto wanted = standardised(url);
  for (const auto& pack : packs)
    if (standardised(pack.url) == wanted) return &pack;
  return nullptr;
}

std::map<std::string, ChunkFile> chunkFiles(const fs::path& store) {
  std::map<std::string, ChunkFile> files;
  std::error_code error;
  fs::directory_iterator it(store, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!ChunkedPack::isChunkName(name)) continue;
    const auto info = lstatOf(it->path());
    if (info && S_ISREG(info->st_mode)) files[name] = ChunkFile{static_cast<uint64_t>(info->st_ino), allocated(*info)};
  }
  return files;
}

std::vector<fs::path> packDirectories(const fs::path& root) {
  std::vector<fs::path> dirs;
  std::error_code error;
  fs::directory_iterator it(root, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with('.')) continue;
    std::error_code kind;
    // symlink_status: a link to a folder is no install folder.
    if (fs::is_directory(it->symlink_status(kind)) && !kind) dirs.push_back(standardised(it->path()));
  }
  std::ranges::sort(dirs, [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return dirs;
}

std::expected<void, Error> dropChunks(const std::set<std::string>& names, const fs::path& store) {
  if (!somethingAt(store)) return {};
  for (const auto& name : names) {
    // Only chunk names ever become a path to delete.
    auto chunk = ChunkedPack::chunkURL(name, store);
    std::error_code ignored;
    if (chunk) fs::remove(*chunk, ignored);
  }
  const auto verified = store / ChunkedPack::verifiedMarker;
  if (auto text = platform::readFileText(verified, platform::file_limits::small)) {
    std::string kept;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty() || names.contains(std::string(line))) continue;
      if (!kept.empty()) kept += '\n';
      kept += line;
    }
    if (auto written = platform::writeFileAtomically(verified, kept); !written)
      return std::unexpected(MLXPackStore::Error(std::move(written.error())));
  }
  if (!chunkFiles(store).empty()) return {};
  std::error_code listing;
  const bool partialEmpty = fs::is_empty(store / ".partial", listing) || listing;
  if (!partialEmpty) return {};
  std::error_code removing;
  fs::remove_all(store, removing);
  if (removing) return std::unexpected(MLXPackStore::Error(platform::FileError{"remove", store, removing}));
  return {};
}

Usage measure(const fs::path& root) {
  const auto store = root / ChunkedPack::storeName;
  const auto chunks = chunkFiles(store);
  std::set<uint64_t> chunkInodes;
  for (const auto& [name, file] : chunks) chunkInodes.insert(file.inode);
  const auto chunkBytes = [&](const std::string& name) {
    const auto found = chunks.find(name);
    return found == chunks.end() ? int64_t{0} : found->second.bytes;
  };
  const auto sumOf = [&](const std::set<std::string>& names) {
    return std::accumulate(names.begin(), names.end(), int64_t{0},
                           [&](int64_t sum, const std::string& name) { return sum + chunkBytes(name); });
  };

  const auto dirs = packDirectories(root);
  std::vector<std::set<std::string>> sets;
  std::vector<int64_t> own;
  std::map<std::string, std::vector<size_t>> users;
  for (size_t i = 0; i < dirs.size(); ++i) {
    sets.push_back(layoutChunks(dirs[i]).value_or(std::set<std::string>{}));
    own.push_back(ownBytes(dirs[i], chunkInodes));
    for (const auto& name : sets[i]) users[name].push_back(i);
  }

  Usage usage;
  for (size_t i = 0; i < dirs.size(); ++i) {
    Pack pack{dirs[i], own[i], own[i] + sumOf(sets[i]), sets[i]};
    for (const auto& name : sets[i])
      if (users[name].size() == 1) pack.uniqueBytes += chunkBytes(name);
    usage.packs.push_back(std::move(pack));
  }

  std::vector<size_t> parent(dirs.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  for (size_t i = 0; i < dirs.size(); ++i)
    for (size_t j = i + 1; j < dirs.size(); ++j) {
      if (sets[i].empty() || sets[j].empty()) continue;
      std::set<std::string> both;
      std::ranges::set_intersection(sets[i], sets[j], std::inserter(both, both.end()));
      const int64_t shared = sumOf(both), m = std::min(sumOf(sets[i]), sumOf(sets[j]));
      if (m >= 1 && static_cast<double>(m) * groupingFraction <= static_cast<double>(shared))
        parent[find(parent, j)] = find(parent, i);
    }
  // One group per representative, in ascending order of the representative's position.
  std::map<size_t, size_t> groupOf;  // representative → position in usage.groups
  for (size_t i = 0; i < dirs.size(); ++i) groupOf.emplace(find(parent, i), 0);
  size_t next = 0;
  for (auto& [representative, position] : groupOf) position = next++;
  usage.groups.resize(groupOf.size());
  for (size_t i = 0; i < dirs.size(); ++i) usage.groups[groupOf[find(parent, i)]].packs.push_back(usage.packs[i]);

  for (const auto& [name, list] : users) {
    if (list.size() < 2) continue;
    std::set<size_t> representatives;
    for (size_t i : list) representatives.insert(find(parent, i));
    if (representatives.size() == 1)
      usage.groups[groupOf[*representatives.begin()]].sharedBytes += chunkBytes(name);
    else
      usage.sharedAcrossGroupsBytes += chunkBytes(name);
  }
  for (const auto& [name, file] : chunks)
    if (!users.contains(name)) usage.unusedChunkBytes += file.bytes;
  return usage;
}

platform::async::Async<std::expected<int64_t, Error>> remove(fs::path pack, platform::Clock& clock) {
  const auto dir = standardised(pack);
  const auto root = dir.parent_path();
  const auto store = root / ChunkedPack::storeName;
  const Usage before = measure(root);
  if (!somethingAt(dir)) co_return int64_t{0};
  if (before.pack(dir) == nullptr)
    co_return std::unexpected(MLXPackStore::Error(
        MLXPackStore::Failure::artifact(pack.string() + ": not an install folder under " + root.string())));

  Held held;
  auto packLocking = InstallLock::acquire(dir, stallSeconds, {}, clock);
  auto packLock = co_await std::move(packLocking);
  if (!packLock) co_return std::unexpected(std::move(packLock.error()));
  held.pack = std::move(*packLock);
  if (somethingAt(store)) {
    auto storeLocking = InstallLock::acquire(store, stallSeconds, {}, clock);
    auto storeLock = co_await std::move(storeLocking);
    if (!storeLock) {
      held.release();
      co_return std::unexpected(std::move(storeLock.error()));
    }
    held.store = std::move(*storeLock);
  }
  auto freed = removeLocked(dir, root, store, before);
  held.release();
  co_return freed;
}

platform::async::Async<std::expected<int64_t, Error>> removeUnusedChunks(fs::path root, platform::Clock& clock) {
  const auto store = root / ChunkedPack::storeName;
  if (!somethingAt(store)) co_return int64_t{0};
  Held held;
  auto storeLocking = InstallLock::acquire(store, stallSeconds, {}, clock);
  auto storeLock = co_await std::move(storeLocking);
  if (!storeLock) co_return std::unexpected(std::move(storeLock.error()));
  held.store = std::move(*storeLock);
  auto freed = removeUnusedLocked(root, store);
  held.release();
  co_return freed;
}

}  // namespace tamsel::engine::PackStorage
