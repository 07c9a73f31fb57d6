#pragma once
// The hub cache in the layout the hub's own client keeps, so that either reads what the other wrote:
//   CACHE/models--OWNER--NAME/blobs/ETAG               each file's bytes, named by its etag
//   CACHE/models--OWNER--NAME/blobs/ETAG.incomplete    a partial download, resumed from its length
//   CACHE/models--OWNER--NAME/snapshots/COMMIT/PATH    relative links to ../../blobs/ETAG
//   CACHE/models--OWNER--NAME/refs/REVISION            the commit the revision last resolved to
//   CACHE/.locks/models--OWNER--NAME/ETAG.lock         the flock a writer of that blob holds
//   CACHE/.locks/models--OWNER--NAME.lock              Tamsel's downloads hold it shared, a removal whole
// A blob is renamed into place only after its digest matched, and linked only after that, so a
// snapshot never points at a partial file. Repository ids, revisions and file paths must have passed
// hub_answers.h's checks.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/hub/hub_answers.h"

namespace tamsel::platform::hub {

// The bytes free to an unprivileged writer in the file system of `folder` (statvfs), or nothing.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;
std::optional<std::uint64_t> freeSpaceOf(const std::filesystem::path& folder);
// Whether two folders (or, where one is not made yet, their nearest existing parents) are on one file
// system, so that room on it is counted once for both.
bool sameDiskAs(const std::filesystem::path& one, const std::filesystem::path& other);

class HubCache {
 public:
  explicit HubCache(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path repoFolder(std::string_view repo) const;  // "models--OWNER--NAME"
  std::filesystem::path blob(std::string_view repo, std::string_view etag) const;
  std::filesystem::path incomplete(std::string_view repo, std::string_view etag) const;
  std::filesystem::path snapshot(std::string_view repo, std::string_view commit) const;
  std::filesystem::path lockFile(std::string_view repo, std::string_view etag) const;
  std::filesystem::path locksFolder(std::string_view repo) const;

  // The commit refs/REVISION names (trimmed), when it is a commit hash; a commit names itself.
  std::optional<std::string> commitOf(std::string_view repo, std::string_view revision) const;
  // The snapshot folder of the revision when it exists: what an offline start loads.
  std::optional<std::filesystem::path> cachedSnapshot(std::string_view repo, std::string_view revision) const;
  // refs/REVISION := commit, written to a temporary name and renamed.
  std::expected<void, std::string> writeRef(std::string_view repo, std::string_view revision, std::string_view commit) const;
  // snapshots/COMMIT/PATH as a relative link to the blob (replacing whatever lay there); the blob must exist.
  std::expected<void, std::string> link(std::string_view repo, std::string_view commit, const HubFile& file) const;

  // Every repository folder with a snapshot: its id (OWNER/NAME) and the bytes of its blobs.
  struct CachedRepo {
    std::string repo;
    std::uint64_t bytes = 0;
  };
  std::vector<CachedRepo> repos() const;
  // A download's shared hold on the repository, kept while it lives, so that no removal (in this process
  // or another) deletes the files under it; several downloads may hold it at once.
  class Hold {
   public:
    explicit Hold(int fd) : fd_(fd) {}
    Hold(Hold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Hold(const Hold&) = delete;
    ~Hold();

   private:
    int fd_;
  };
  // Waits while a removal runs (it takes no longer than deleting the folder).
  std::expected<Hold, std::string> hold(std::string_view repo) const;
  std::filesystem::path repoLockFile(std::string_view repo) const;

  // Deletes the repository's folder whole; refuses a repository id that is not one, and a repository
  // that a download holds ("… is downloading …", the folder untouched).
  std::expected<void, std::string> remove(std::string_view repo) const;

 private:
  std::filesystem::path root_;
};

// The file's digest as its tree entry names it: sha256 of its bytes for a large file, else the git
// blob id (sha1 of "blob SIZE\0" and the bytes), in lower-case hex; the error names the file.
std::expected<std::string, std::string> blobDigest(const std::filesystem::path& file, const HubFile& listed);

}  // namespace tamsel::platform::hub
