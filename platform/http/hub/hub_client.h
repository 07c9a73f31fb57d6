#pragma once
// The model hub's client: a repository's commit and file list, and its files downloaded into the hub
// cache (hub_cache.h) with progress, resumed from a partial file by a range request, checked against
// their digests before they are linked into the snapshot.
//
// Requests: GET ENDPOINT/api/models/REPO/revision/REVISION (the commit), then
// ENDPOINT/api/models/REPO/tree/COMMIT?recursive=true (the files, following the Link header's next
// pages), then each file from ENDPOINT/REPO/resolve/COMMIT/PATH. The hub answers a large file with a
// redirect to its content host (X-Linked-Etag, X-Repo-Commit on the redirect); a mirror answers in
// place (ETag). Redirects are followed here, at most 5, so that the token goes to the hub's own host
// only. A blob already in the cache is not fetched again. A failed transfer that moved no byte is
// retried after pauses of 1, 2, 4 … s (Options::attempts in all); one that moved bytes resumes at once.
// What no retry can mend ends at once, in its own words: a certificate that is not trusted, an answer
// that leads on to an address that is not https (plain http only from and to this computer), a token
// the hub does not accept (401), a file larger than its reader takes, a list past its bounds
// (Options::maxFiles, maxDepth, maxFolders, 100 pages), a transfer slower than the least rate, a
// list answer past its deadline.
// A blob whose digest does not match is deleted and fetched once more, then refused.
//
// One writer per blob across processes: the writer holds an flock on the blob's lock file under
// .locks/ (the hub's own client takes the same one); another waits, and its progress reads the
// writer's partial file. Cancelling the calling task stops the transfer and keeps the partial file.
// Progress and waiting callbacks run on the HTTP client's worker thread or the calling task.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/http/http_client.h"
#include "platform/http/hub/hub_answers.h"
#include "platform/http/hub/hub_cache.h"
#include "platform/http/hub/hub_environment.h"
#include "platform/http/hub/hub_error.h"

namespace tamsel::platform::hub {

struct HubListing {
  std::string repo;
  std::string revision;  // as asked for: "main", or a commit
  std::string commit;
  std::vector<HubFile> files;
  std::uint64_t bytes() const;
};

struct HubProgress {
  std::uint64_t done = 0;   // bytes of the wanted files in the cache, partial files included
  std::uint64_t total = 0;  // bytes of the wanted files
  std::string file;         // the file being fetched
};

struct HubCallbacks {
  std::function<void(const HubProgress&)> progress{};
  // True while a transfer waits for the network or for another writer of the same blob, false when it moves again.
  std::function<void(bool)> waiting{};
};

class HubClient {
 public:
  // Room that what is made of a download needs afterwards (a pack of its files): checked with the
  // download's own before any file is fetched, on one disk or two.
  struct LaterSpace {
    std::string what;  // for the words: "its pack"
    std::filesystem::path folder;
    std::uint64_t bytes = 0;
  };

  struct Options {
    FreeSpace freeSpace = freeSpaceOf;
    int attempts = 6;  // transfers of one file that move no byte before the failure is reported
    Clock::Duration firstPause = std::chrono::seconds(1);
    std::optional<std::filesystem::path> caFile{};  // trusted in place of the system's (tests)
    // What the files chosen of a listing make afterwards, when the caller knows (none: nothing).
    std::function<std::optional<LaterSpace>(const HubListing& listing, const std::vector<HubFile>& chosen)> later{};
    // The most bytes a listed file may have, where whatever reads it takes no more (none: any size).
    std::function<std::optional<std::uint64_t>(const HubFile&)> fileLimit{};
    // What a file list may make, checked page by page before anything of it is written: its entries,
    // the folders above a file (a path's depth) and the folders of all its paths together. Published
    // models hold tens of files at depth one or two; the bounds stand far above them, far below what
    // fills a disk's inodes. The page that goes past one (64 MiB at most) is the last read.
    std::size_t maxFiles = 20'000;
    std::size_t maxDepth = 8;
    std::size_t maxFolders = 2'000;
    // The bytes of a file list's answers, all its pages together (a list of 200,000 entries is about
    // 30 MB): past them the list is refused, however it is paged.
    std::uint64_t maxListBytes = 64ull << 20;
    // A file whose bytes come slower than this over `rateWindow` (on the client's clock, across the
    // file's requests) ends as stalled, its partial file kept for the next fetch; so does a revision or
    // list answer. A silent answer ends sooner, at the environment's time-outs.
    // The window slides: every `rateWindow` between a file's first byte and its last holds that many
    // bytes, so a fast start does not carry a trickle after it past the window.
    std::uint64_t leastBytesPerSecond = 1000;
    Clock::Duration rateWindow = std::chrono::seconds(60);
    // A revision or list answer ends within this, however steadily it trickles (its 64 MiB bound at
    // the least rate would take 17 hours).
    Clock::Duration answerDeadline = std::chrono::seconds(120);
  };

  // `http`, `clock` must outlive the client.
  HubClient(HttpClient& http, HubEnvironment environment, Clock& clock, Options options);

  const HubEnvironment& environment() const { return environment_; }
  const HubCache& cache() const { return cache_; }

  // The revision's commit and files. Refused offline (offlineMissing names the cache).
  async::Async<std::expected<HubListing, HubError>> list(std::string repo, std::string revision);
  // The listed files that `wanted` takes (all when it is empty) into the cache, the snapshot linked
  // and refs/REVISION written; the snapshot folder. Each file's size against its limit and the free
  // space for the files and for what is made of them later are checked first.
  async::Async<std::expected<std::filesystem::path, HubError>> download(HubListing listing,
                                                                       std::function<bool(const HubFile&)> wanted,
                                                                       HubCallbacks callbacks);
  // Offline (HF_HUB_OFFLINE): the cached snapshot, without a request. Otherwise list, then download;
  // when the hub cannot be reached, the cached snapshot of the revision if there is one.
  async::Async<std::expected<std::filesystem::path, HubError>> fetch(std::string repo, std::string revision,
                                                                    std::function<bool(const HubFile&)> wanted,
                                                                    HubCallbacks callbacks);

  struct FileJob;
  struct JSONAnswer;

 private:
  HttpClient& http_;
  HubEnvironment environment_;
  Clock& clock_;
  Options options_;
  HubCache cache_;

  HubError error(HubErrorKind kind, std::string_view repo, std::string detail, int status = 0) const;
  // The refusal when the disk of the cache (and that of `later`) lacks the room, none when it has it.
  std::optional<HubError> roomFor(std::string_view repo, std::uint64_t needed, std::optional<LaterSpace> later) const;
  // A metadata answer of status 200, with the hub's token; other answers become the errors' kinds,
  // and a lost network or a refusing server (429, 5xx) is tried again after pauses.
  // An answer past `maxBytes` is refused as one the hub's cannot be.
  async::Async<std::expected<HttpResponse, HubError>> getJSON(std::string repo, std::string url, std::uint64_t maxBytes);
  async::Async<std::expected<void, HubError>> fetchBlob(const HubListing& listing, const HubFile& file,
                                                        std::shared_ptr<FileJob> job);
  async::Async<std::expected<void, HubError>> transfer(const HubListing& listing, const HubFile& file,
                                                       std::shared_ptr<FileJob> job);
};

}  // namespace tamsel::platform::hub
