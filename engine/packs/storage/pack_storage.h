#pragma once
// PackStorage: the disk use of one packs root and its removals. Install folders share chunks through
// the chunk store ".chunks", so a pack's size is not its folder's: measure() counts every chunk file
// and every file inside an install folder exactly once (hard links by inode), as allocated bytes
// (st_blocks × 512 from lstat; links are never followed), splitting them into each pack's own bytes,
// groups of packs that share much, chunks shared across groups and chunks nobody lists.
//
// remove() deletes one install folder, only one that the measurement lists as a pack (a folder
// directly under the root, not hidden, not a link), with the chunks no other install folder lists;
// removeUnusedChunks() deletes the chunks no install folder lists. Only names of 64 lowercase
// hexadecimal digits are ever deleted from the store, whatever a layout holds.
//
// Lock order, as installation: the install folder's lock first, the chunk store's second, released in
// reverse; stall limit 20 s on the clock given. measure() takes no lock and reports what it finds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/pack_format/pack_error.h"
#include "engine/packs/registry/pack_store_error.h"
#include "platform/async/async.h"
#include "platform/os/clock.h"

namespace tamsel::engine::PackStorage {

// Two packs group when the chunk bytes they share reach this fraction of the smaller one's.
inline constexpr double groupingFraction = 0.5;
inline constexpr double stallSeconds = 20;

struct Pack {
  std::filesystem::path url;     // the install folder, standardised
  int64_t uniqueBytes = 0;       // own bytes + chunks only it lists: what remove() frees
  int64_t footprintBytes = 0;    // own bytes + every chunk it lists: what it takes alone
  std::set<std::string> chunks;  // the chunk names of its layout (empty without a readable one)
  bool operator==(const Pack&) const = default;
};

struct Group {
  std::vector<Pack> packs;  // in the order of Usage::packs
  int64_t sharedBytes = 0;  // chunks two or more of them list and no pack outside lists
  bool operator==(const Group&) const = default;
};

struct Usage {
  std::vector<Pack> packs;  // by folder name
  std::vector<Group> groups;
  int64_t sharedAcrossGroupsBytes = 0;  // chunks listed by packs of two or more groups
  int64_t unusedChunkBytes = 0;         // chunk files no install folder lists

  // Every pack's unique bytes, every group's shared bytes, the shared-across and unused bytes.
  int64_t totalBytes() const;
  // The first pack at the same standardised path.
  const Pack* pack(const std::filesystem::path& url) const;
  bool operator==(const Usage&) const = default;
};

// The removals' failures: the lock's and the file system's (MLXPackStore::Error), or a layout that
// cannot be read (ChunkedPack::Failure). Each describes itself with its text.
using Error = std::variant<MLXPackStore::Error, ChunkedPack::Failure>;
std::string description(const Error& error);

struct ChunkFile {
  uint64_t inode = 0;
  int64_t bytes = 0;  // allocated
};
// The regular files of a store named by 64 lowercase hexadecimal digits (none when it cannot be listed).
std::map<std::string, ChunkFile> chunkFiles(const std::filesystem::path& store);
// The install folders of a root: its entries that are folders (not links, not hidden), sorted by name.
std::vector<std::filesystem::path> packDirectories(const std::filesystem::path& root);
// Deletes the named chunk files (failures ignored; other names never), drops their lines from the
// store's ".verified", and deletes the whole store once it holds no chunk and its ".partial" is empty.
std::expected<void, Error> dropChunks(const std::set<std::string>& names, const std::filesystem::path& store);

// Never fails: whatever cannot be read is skipped or counted as empty.
Usage measure(const std::filesystem::path& root);

// Returns the bytes freed (never negative); 0 when nothing exists at the path, with no lock taken. A
// path that the measurement does not list as a pack fails with artifact "<path>: not an install folder
// under <root>" before any lock. Another install folder's unreadable layout fails before any deletion.
platform::async::Async<std::expected<int64_t, Error>> remove(std::filesystem::path pack, platform::Clock& clock);
// Returns the bytes of the unused chunks as measured before they were deleted; 0 without a store.
platform::async::Async<std::expected<int64_t, Error>> removeUnusedChunks(std::filesystem::path root, platform::Clock& clock);

}  // namespace tamsel::engine::PackStorage
