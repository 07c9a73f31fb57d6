#pragma once
// The file of one defaults suite and the steps on it: a checked read, the advisory lock that
// writers of every process take around read-merge-replace, the atomic replacement, and keeping a
// malformed or unreadable file aside as "<name>.json.bad" (".2.bad" and on: none overwritten). A
// link to a regular file of this user within the size bound (as GNU Stow, chezmoi or home-manager
// keep ~/.config) is read and written through: the link stays, its target's content is replaced
// atomically in the target's folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/defaults/defaults_value.h"
#include "platform/os/file_lock.h"

namespace tamsel::platform {

struct SuiteFileProblem {
  // unusable: not ours to move (another user's, or a step that failed for another reason);
  // unreadable: ours, but no file a suite can be read from (a link to anything but a regular file
  // of this user, a FIFO, a device, a folder, one past the size limit, one we may not read);
  // malformed: not a JSON object of storable values.
  enum class Kind { unusable, malformed, unreadable } kind;
  std::string reason;  // "owned by another user", "read JSON: …"
  // Whether it is kept aside (as a malformed one is) so that the suite can start afresh.
  bool keptAside() const { return kind != Kind::unusable; }
};

class SuiteFile {
 public:
  explicit SuiteFile(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }

  // The stored values; nullopt when there is no file; the problem's kind otherwise (above).
  std::expected<std::optional<DefaultsDictionary>, SuiteFileProblem> read() const;
  // Replaces the file (mode 0600) so that readers see the old or the new file, never a part.
  std::expected<void, std::string> replace(const DefaultsDictionary& values) const;
  // Renames the file (a link itself) to "<name>.json.bad", or ".2.bad" and on where that is taken,
  // so no writer overwrites it; the name it has now, none when it was gone already.
  std::expected<std::optional<std::filesystem::path>, std::string> keepAside() const;

  // Removes temporary files that a writer killed mid-write left beside the file. Only under the
  // lock: then no live writer has one.
  void removeLeftovers() const;

  // Held while a writer reads, merges and replaces; released when it goes (or its process dies).
  using Lock = FileLock;
  // Blocks until this process holds the suite's lock (flock of ".<name>.json.lock" beside it).
  std::expected<Lock, std::string> lock() const;

 private:
  std::expected<std::optional<DefaultsDictionary>, SuiteFileProblem> readThroughLink() const;

  std::filesystem::path path_;
};

}  // namespace tamsel::platform
