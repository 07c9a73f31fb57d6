#include "platform/http/hub/hub_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"
#include "platform/base/private_files.h"
#include "platform/http/http_tasks.h"
#include "platform/http/loopback_address.h"

namespace tamsel::platform::hub {
namespace fs = std::filesystem;
using async::Async;

namespace {

constexpr int maxRedirectHops = 5;
constexpr int maxTreePages = 100;
constexpr std::uint64_t maxJSONBytes = 64ull << 20;
constexpr auto lockPoll = std::chrono::milliseconds(100);

std::string percentEncoded(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Plain http for a hub on this computer, and there only to this computer: a hub on https is never
// led into the clear.
bool plainHttpAllowed(const HubEnvironment& environment, std::string_view url) {
  return isPlainHttpToThisComputer(environment.endpoint) && isPlainHttpToThisComputer(url);
}

// "https://host:port" of an address.
std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto path = url.find('/', scheme + 3);
  return std::string(url.substr(0, path));
}

// Where a Location leads from `from`: an absolute address, a path on the same host, or a path
// relative to the answering one.
std::string resolvedLocation(std::string_view from, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  if (location.starts_with("/")) return originOf(from) + std::string(location);
  std::string_view base = from.substr(0, from.find_first_of("?#"));
  return std::string(base.substr(0, base.rfind('/') + 1)) + std::string(location);
}

// The address after rel="next" in a Link header, when there is one.
std::optional<std::string> nextPage(std::string_view link) {
  while (!link.empty()) {
    auto open = link.find('<');
    auto close = link.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
    auto end = link.find(',', close);
    auto params = link.substr(close + 1, end == std::string_view::npos ? std::string_view::npos : end - close - 1);
    if (params.find("rel=\"next\"") != std::string_view::npos) return std::string(link.substr(open + 1, close - open - 1));
    if (end == std::string_view::npos) return std::nullopt;
    link.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool transient(int status) { return status == 429 || status >= 500; }

std::uint64_t fileLength(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// An flock on a blob's lock file, held while it lives.
struct BlobLock {
  int fd = -1;
  explicit BlobLock(int fd) : fd(fd) {}
  BlobLock(const BlobLock&) = delete;
  ~BlobLock() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::uint64_t HubListing::bytes() const {
  std::uint64_t sum = 0;
  for (const auto& file : files) sum += file.size;
  return sum;
}

// One file's transfer: the HTTP client's handlers write into the partial blob on its worker thread;
// the calling task reads the outcome after the completion.
struct HubClient::FileJob {
  HubCallbacks callbacks;
  std::uint64_t base = 0;   // the wanted files' bytes before this one's
  std::uint64_t total = 0;
  std::string name;
  fs::path partial;
  std::uint64_t expectedSize = 0;

  // Per request, worker thread only until the completion.
  std::uint64_t start = 0;  // the byte the request asked from
  int status = 0;
  FileAnswerHeaders headers;
  std::string failure;  // what the handlers refused, in words
  bool writeFailed = false;  // the failure was the partial file's (a full disk), not the answer's
  int fd = -1;
  std::uint64_t written = 0;  // bytes the partial file holds

  ~FileJob() { closeFile(); }
  void closeFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  void reportProgress() const {
    if (callbacks.progress) callbacks.progress({base + written, total, name});
  }

  bool head(const HttpResponseHead& answer) {
    status = answer.status;
    headers = readFileAnswerHeaders(answer);
    if (status != 200 && status != 206) return true;  // read on completion; the body is a short text
    std::uint64_t from = 0;
    if (status == 206) {
      auto range = answer.header("Content-Range");
      auto parsed = range ? parseContentRange(*range) : std::nullopt;
      if (!parsed || parsed->first != start) {
        failure = "asked for bytes from " + std::to_string(start) + ", got " + std::string(range.value_or("no range"));
        return false;
      }
      from = start;
    }
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(from)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
      writeFailed = true;
      failure = "write " + partial.string() + ": " + std::strerror(errno);
      return false;
    }
    written = from;
    return true;
  }

  bool chunk(std::span<const std::uint8_t> bytes) {
    if (fd < 0) return true;  // the body of a redirect or an error
    if (bytes.size() > expectedSize - written) {
      failure = "the answer holds more than the file's " + std::to_string(expectedSize) + " bytes";
      return false;
    }
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        writeFailed = true;
        failure = "write " + partial.string() + ": " + std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
    written += bytes.size();
    reportProgress();
    return true;
  }
};

HubClient::HubClient(HttpClient& http, HubEnvironment environment, Clock& clock, Options options)
    : http_(http), environment_(std::move(environment)), clock_(clock), options_(std::move(options)),
      cache_(environment_.cache) {}

HubError HubClient::error(HubErrorKind kind, std::string_view repo, std::string detail, int status) const {
  HubError made{.kind = kind, .repo = std::string(repo), .address = environment_.address(), .detail = std::move(detail),
                .status = status};
  made.folder = cache_.root().string();
  return made;
}

Async<std::expected<HttpResponse, HubError>> HubClient::getJSON(std::string repo, std::string url) {
  Clock::Duration pause = options_.firstPause;
  for (int attempt = 1;; ++attempt) {
    HttpRequest request{.url = url, .idleTimeout = environment_.metadataTimeout, .maxBodyBytes = maxJSONBytes,
                        .caFile = options_.caFile};
    request.allowPlainHttp = plainHttpAllowed(environment_, url);
    if (environment_.token && originOf(url) == originOf(environment_.endpoint))
      request.headers.emplace_back("Authorization", "Bearer " + *environment_.token);
    auto fetching = platform::fetch(http_, std::move(request));
    auto answer = co_await std::move(fetching);
    std::optional<HubError> failed;
    if (!answer) {
      if (answer.error().kind == HttpErrorKind::cancelled) co_return std::unexpected(error(HubErrorKind::cancelled, repo, "cancelled"));
      failed = error(HubErrorKind::network, repo, "GET " + url);
      failed->http = answer.error();
    } else if (answer->status == 401 || answer->status == 403) {
      co_return std::unexpected(error(HubErrorKind::refused, repo, "GET " + url, answer->status));
    } else if (answer->status == 404) {
      co_return std::unexpected(error(HubErrorKind::notFound, repo, "model " + repo, answer->status));
    } else if (answer->status == 200) {
      co_return std::move(*answer);
    } else if (!transient(answer->status)) {
      co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "HTTP " + std::to_string(answer->status) + " for " + url,
                                      answer->status));
    } else {
      failed = error(HubErrorKind::badAnswer, repo, "HTTP " + std::to_string(answer->status) + " for " + url, answer->status);
    }
    if (attempt >= options_.attempts) co_return std::unexpected(std::move(*failed));
    auto waiting = async::sleep(pause, clock_);
    if (!co_await waiting) co_return std::unexpected(error(HubErrorKind::cancelled, repo, "cancelled"));
    pause = std::min<Clock::Duration>(pause * 2, std::chrono::seconds(30));
  }
}

Async<std::expected<HubListing, HubError>> HubClient::list(std::string repo, std::string revision) {
  if (!isRepoId(repo)) co_return std::unexpected(error(HubErrorKind::notFound, repo, "model \"" + repo + "\" (not a model name)", 404));
  if (!isRevisionName(revision))
    co_return std::unexpected(error(HubErrorKind::notFound, repo, "revision \"" + revision + "\" of " + repo, 404));
  if (environment_.offline) {
    HubError offline = error(HubErrorKind::offlineMissing, repo, "offline");
    co_return std::unexpected(offline);
  }
  HubListing listing{.repo = repo, .revision = revision};
  const std::string api = environment_.endpoint + "/api/models/" + repo;
  auto asking = getJSON(repo, api + "/revision/" + percentEncoded(revision));
  auto revisionBody = co_await std::move(asking);
  if (!revisionBody) co_return std::unexpected(std::move(revisionBody.error()));
  auto commit = parseRevisionCommit(revisionBody->body);
  if (!commit) co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "revision " + revision + ": " + commit.error()));
  listing.commit = *commit;
  std::optional<std::string> page = api + "/tree/" + listing.commit + "?recursive=true";
  for (int pages = 0; page; ++pages) {
    if (pages == maxTreePages)
      co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "the file list goes on past " + std::to_string(pages) + " pages"));
    // The token goes with every page: the next one must be on the hub's own host.
    if (originOf(*page) != originOf(environment_.endpoint))
      co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "the file list's next page is on another host"));
    auto fetching = getJSON(repo, *page);
    auto answer = co_await std::move(fetching);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto files = parseTree(answer->body);
    if (!files) co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "file list: " + files.error()));
    for (auto& file : *files) {
      if (std::ranges::find(listing.files, file.path, &HubFile::path) != listing.files.end())
        co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "file list: \"" + file.path + "\" is listed twice"));
      listing.files.push_back(std::move(file));
    }
    auto link = answer->header("Link");
    page = link ? nextPage(*link) : std::nullopt;
    if (page) *page = resolvedLocation(answer->url, *page);
  }
  co_return listing;
}

// One request after another until the file's bytes are in its partial blob: redirects, a range that
// the server would not serve (416: the partial file is dropped), pauses after failures that moved
// nothing.
Async<std::expected<void, HubError>> HubClient::transfer(const HubListing& listing, const HubFile& file,
                                                         std::shared_ptr<FileJob> job) {
  const std::string repo = listing.repo;
  const std::string first = environment_.endpoint + "/" + repo + "/resolve/" + listing.commit + "/" + percentEncoded(file.path);
  Clock::Duration pause = options_.firstPause;
  int fruitless = 0;
  bool restarted = false;
  while (true) {
    job->written = fileLength(job->partial);
    if (job->written > file.size) {
      std::error_code ignored;
      fs::remove(job->partial, ignored);
      job->written = 0;
    }
    if (job->written == file.size) co_return std::expected<void, HubError>{};
    job->reportProgress();
    std::string url = first;
    std::optional<HubError> failed;
    std::uint64_t before = job->written;
    for (int hop = 0;; ++hop) {
      if (hop > maxRedirectHops) co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "more than 5 redirects for " + file.path));
      HttpRequest request{.url = url, .redirects = HttpRedirects::none, .idleTimeout = environment_.downloadTimeout,
                          .caFile = options_.caFile};
      request.allowPlainHttp = plainHttpAllowed(environment_, url);
      if (environment_.token && originOf(url) == originOf(environment_.endpoint))
        request.headers.emplace_back("Authorization", "Bearer " + *environment_.token);
      job->start = job->written;
      if (job->start > 0) request.range = std::to_string(job->start) + "-";
      job->status = 0;
      job->failure.clear();
      job->writeFailed = false;
      std::function<bool(const HttpResponseHead&)> head = [job](const HttpResponseHead& h) { return job->head(h); };
      std::function<bool(std::span<const std::uint8_t>)> chunk = [job](std::span<const std::uint8_t> b) { return job->chunk(b); };
      auto streaming = stream(http_, std::move(request), std::move(head), std::move(chunk));
      auto done = co_await std::move(streaming);
      job->closeFile();
      if (!job->failure.empty())
        co_return std::unexpected(error(job->writeFailed ? HubErrorKind::files : HubErrorKind::badAnswer, repo,
                                        job->writeFailed ? job->failure : file.path + ": " + job->failure));
      if (!done) {
        if (done.error().kind == HttpErrorKind::cancelled || async::isCancelled())
          co_return std::unexpected(error(HubErrorKind::cancelled, repo, "cancelled"));
        failed = error(HubErrorKind::network, repo, "GET " + file.path);
        failed->http = done.error();
        break;
      }
      const int status = job->status;
      if (status >= 300 && status < 400 && job->headers.location) {
        if (job->headers.etag && *job->headers.etag != file.etag())
          co_return std::unexpected(error(HubErrorKind::badAnswer, repo,
                                          file.path + ": the hub names it " + *job->headers.etag + ", its list " + file.etag()));
        url = resolvedLocation(url, *job->headers.location);
        continue;
      }
      if (status == 416 && !restarted) {
        restarted = true;
        std::error_code ignored;
        fs::remove(job->partial, ignored);
        job->written = 0;
        break;
      }
      if (status == 401 || status == 403) co_return std::unexpected(error(HubErrorKind::refused, repo, file.path, status));
      if (status == 404) co_return std::unexpected(error(HubErrorKind::notFound, repo, "file " + file.path + " in " + repo, 404));
      if (status != 200 && status != 206) {
        failed = error(HubErrorKind::badAnswer, repo, "HTTP " + std::to_string(status) + " for " + file.path, status);
        if (!transient(status)) co_return std::unexpected(std::move(*failed));
        break;
      }
      if (status == 200 && job->headers.etag && hop == 0 && *job->headers.etag != file.etag())
        co_return std::unexpected(error(HubErrorKind::badAnswer, repo,
                                        file.path + ": the hub names it " + *job->headers.etag + ", its list " + file.etag()));
      if (job->written == file.size) co_return std::expected<void, HubError>{};
      failed = error(HubErrorKind::network, repo, file.path + ": the transfer ended at " + std::to_string(job->written) +
                                                      " of " + std::to_string(file.size) + " bytes");
      failed->http = HttpError{HttpErrorKind::networkConnectionLost, "the answer ended early"};
      break;
    }
    if (!failed) continue;  // restarted after 416
    if (job->written > before) {  // it moved: resume at once
      fruitless = 0;
      pause = options_.firstPause;
      continue;
    }
    if (++fruitless >= options_.attempts) co_return std::unexpected(std::move(*failed));
    if (job->callbacks.waiting) job->callbacks.waiting(true);
    auto sleeping = async::sleep(pause, clock_);
    auto slept = co_await sleeping;
    if (job->callbacks.waiting) job->callbacks.waiting(false);
    if (!slept) co_return std::unexpected(error(HubErrorKind::cancelled, repo, "cancelled"));
    pause = std::min<Clock::Duration>(pause * 2, std::chrono::seconds(30));
  }
}

// The blob under its lock: fetched, checked, renamed into place; a mismatch is fetched once more.
Async<std::expected<void, HubError>> HubClient::fetchBlob(const HubListing& listing, const HubFile& file,
                                                          std::shared_ptr<FileJob> job) {
  const std::string& repo = listing.repo;
  const fs::path blob = cache_.blob(repo, file.etag());
  // The hub cache may be shared with other tools: what is made here is private, what exists stays.
  auto made = platform::makePrivateFolder(blob.parent_path(), platform::ExistingFolder::keep);
  if (made) made = platform::makePrivateFolder(cache_.locksFolder(repo), platform::ExistingFolder::keep);
  if (!made) co_return std::unexpected(error(HubErrorKind::files, repo, made.error().description()));
  std::error_code fsError;
  const fs::path lockPath = cache_.lockFile(repo, file.etag());
  BlobLock lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (lock.fd < 0) co_return std::unexpected(error(HubErrorKind::files, repo, "open " + lockPath.string() + ": " + std::strerror(errno)));
  bool waited = false;
  while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      co_return std::unexpected(error(HubErrorKind::files, repo, "flock " + lockPath.string() + ": " + std::strerror(errno)));
    if (!waited && job->callbacks.waiting) job->callbacks.waiting(true);
    waited = true;
    job->written = fileLength(job->partial);
    job->reportProgress();
    auto sleeping = async::sleep(lockPoll, clock_);
    if (!co_await sleeping) co_return std::unexpected(error(HubErrorKind::cancelled, repo, "cancelled"));
  }
  if (waited && job->callbacks.waiting) job->callbacks.waiting(false);
  if (fs::is_regular_file(blob, fsError)) co_return std::expected<void, HubError>{};  // the other writer finished it
  for (int round = 0;; ++round) {
    auto moving = transfer(listing, file, job);
    auto moved = co_await std::move(moving);
    if (!moved) co_return moved;
    auto digest = blobDigest(job->partial, file);
    if (!digest) co_return std::unexpected(error(HubErrorKind::files, repo, digest.error()));
    if (*digest == file.etag()) break;
    fs::remove(job->partial, fsError);
    job->written = 0;
    if (round == 1) {
      co_return std::unexpected(error(HubErrorKind::checksum, repo,
                                      file.path + ": its " + std::string(file.sha256 ? "sha256" : "git blob id") + " is " +
                                          *digest + ", the hub lists " + file.etag()));
    }
  }
  // Written to the disk before it is named: a crash leaves a partial file, never a damaged blob.
  if (int fd = ::open(job->partial.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  fs::rename(job->partial, blob, fsError);
  if (fsError) co_return std::unexpected(error(HubErrorKind::files, repo, "rename " + job->partial.string() + ": " + fsError.message()));
  co_return std::expected<void, HubError>{};
}

Async<std::expected<fs::path, HubError>> HubClient::download(HubListing listing, std::function<bool(const HubFile&)> wanted,
                                                            HubCallbacks callbacks) {
  auto held = cache_.hold(listing.repo);
  if (!held) co_return std::unexpected(error(HubErrorKind::files, listing.repo, held.error()));
  std::vector<HubFile> chosen;
  for (const auto& file : listing.files)
    if (!wanted || wanted(file)) chosen.push_back(file);
  std::uint64_t total = 0;
  std::uint64_t needed = options_.reserveBytes;
  std::error_code fsError;
  for (const auto& file : chosen) {
    total += file.size;
    if (fs::is_regular_file(cache_.blob(listing.repo, file.etag()), fsError)) continue;
    needed += file.size - std::min(file.size, fileLength(cache_.incomplete(listing.repo, file.etag())));
  }
  if (auto free = options_.freeSpace(cache_.root()); free && *free < needed) {
    HubError full = error(HubErrorKind::noSpace, listing.repo, "free " + std::to_string(*free) + ", needed " + std::to_string(needed));
    full.neededBytes = needed;
    full.freeBytes = *free;
    co_return std::unexpected(full);
  }
  std::uint64_t base = 0;
  for (const auto& file : chosen) {
    auto job = std::make_shared<FileJob>();
    job->callbacks = callbacks;
    job->base = base;
    job->total = total;
    job->name = file.path;
    job->partial = cache_.incomplete(listing.repo, file.etag());
    job->expectedSize = file.size;
    auto fetching = fetchBlob(listing, file, job);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    base += file.size;
    if (callbacks.progress) callbacks.progress({base, total, file.path});
  }
  // Links only once every blob is in place: an interrupted download leaves no half-linked snapshot.
  for (const auto& file : chosen) {
    if (auto linked = cache_.link(listing.repo, listing.commit, file); !linked)
      co_return std::unexpected(error(HubErrorKind::files, listing.repo, linked.error()));
  }
  if (auto written = cache_.writeRef(listing.repo, listing.revision, listing.commit); !written)
    co_return std::unexpected(error(HubErrorKind::files, listing.repo, written.error()));
  co_return cache_.snapshot(listing.repo, listing.commit);
}

Async<std::expected<fs::path, HubError>> HubClient::fetch(std::string repo, std::string revision,
                                                         std::function<bool(const HubFile&)> wanted, HubCallbacks callbacks) {
  if (environment_.offline) {
    if (auto cached = cache_.cachedSnapshot(repo, revision)) co_return *cached;
    HubError missing = error(HubErrorKind::offlineMissing, repo, "offline, not cached");
    co_return std::unexpected(missing);
  }
  auto listing = list(repo, revision);
  auto listed = co_await std::move(listing);
  // As the hub's own client does: a hub out of reach leaves the cached snapshot in use.
  if (!listed && listed.error().kind == HubErrorKind::network)
    if (auto cached = cache_.cachedSnapshot(repo, revision)) co_return *cached;
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto downloading = download(std::move(*listed), std::move(wanted), std::move(callbacks));
  co_return co_await std::move(downloading);
}

}  // namespace tamsel::platform::hub
