#pragma once
// What the model hub answers, read strictly from its bytes: a repository's revision (its commit) and
// its file tree (each file's size, git blob id and, for a large file, its sha256), and the headers of a
// file's answer (the commit, the etag, the size, the range). Every name that becomes a path is checked
// here first: a repository id, a revision, a file path of the tree. And the addresses answers lead to.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_response.h"

namespace tamsel::platform::hub {

struct HubFile {
  std::string path;                   // relative to the repository, checked by isSafeFilePath
  std::uint64_t size = 0;             // the file's own size (the large file's, not its pointer's)
  std::string blobId;                 // the git blob id: 40 lower-case hex digits
  std::optional<std::string> sha256;  // a large file's digest: 64 lower-case hex digits

  // The name of its blob in the cache, as the hub's answer names it: the sha256 for a large file,
  // else the git blob id.
  const std::string& etag() const { return sha256 ? *sha256 : blobId; }
  bool operator==(const HubFile&) const = default;
};

// The revision answer's commit ("sha", 40 hex digits); the error says what did not read.
std::expected<std::string, std::string> parseRevisionCommit(std::span<const std::uint8_t> body);
// The tree answer: an array of entries; "file" entries become HubFiles (folders are skipped). An entry
// of the wrong shape, a path that is not safe or a path listed twice refuses the whole answer.
std::expected<std::vector<HubFile>, std::string> parseTree(std::span<const std::uint8_t> body);

// "owner/name": two pieces of letters, digits, "-", "_", "." (not starting with "." or "-", no "..",
// at most 96 characters each).
bool isRepoId(std::string_view repo);
// A branch, tag or commit name that may become a file name under refs/: letters, digits, "-", "_",
// "." (no "..", not starting with "."), at most 255 characters. "main", a 40-digit commit.
bool isRevisionName(std::string_view revision);
bool isCommitHash(std::string_view text);  // 40 lower-case hex digits
// Relative, "/"-separated, no empty, "." or ".." piece, no NUL, backslash or control character, at
// most 1024 bytes: a path that cannot leave the snapshot folder.
bool isSafeFilePath(std::string_view path);

// The headers of a file's answer. An etag loses a weak mark ("W/") and its quotes; X-Linked-Etag (the
// hub's redirect to its content host) wins over ETag (a mirror's answer in place); so does
// X-Linked-Size over Content-Length.
struct FileAnswerHeaders {
  std::optional<std::string> commit;  // X-Repo-Commit, when it is a commit hash
  std::optional<std::string> etag;
  std::optional<std::uint64_t> size;
  std::optional<std::string> location;
};
FileAnswerHeaders readFileAnswerHeaders(const HttpResponseHead& head);

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"): FIRST, LAST and TOTAL when it reads so, FIRST <= LAST.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parseContentRange(std::string_view text);

// Addresses the hub's answers lead to (a Location, a Link's next page), read as the client follows them.
// "https://host:port" of an address.
std::string originOf(std::string_view url);
// Where a Location leads from `from`: an absolute address (any scheme), one without a scheme ("//host/…"),
// a path on the same host, or a path relative to the answering one.
std::string resolvedLocation(std::string_view from, std::string_view location);
// Whether an answer from `from` may lead on to `to`: https, or plain http from this computer to it.
bool mayLeadTo(std::string_view from, std::string_view to);
// `url` as a user reads it: scheme://host/path, without a user name, password, query or fragment.
std::string shownAddress(std::string_view url);

}  // namespace tamsel::platform::hub
