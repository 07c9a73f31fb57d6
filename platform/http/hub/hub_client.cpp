#include "platform/http/hub/hub_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"
#include "platform/base/private_files.h"
#include "platform/http/http_tasks.h"
#include "platform/http/loopback_address.h"

namespace tamsel::platform::hub {
namespace fs = std::filesystem;
using async::Async;

// Outside the anonymous namespace: the client's own structs hold it.
namespace client_detail {

// The least rate of an answer's bytes: at least `leastBytes` in every `window` between its first
// byte and its last, on the client's clock. The window slides: a burst early on counts only while it
// lies within the last window, so a trickle after it ends one window later, not two.
struct LeastRate {
  const Clock* clock = nullptr;
  Clock::Duration window{};
  std::uint64_t leastBytes = 0;
  // (time, bytes by then), oldest first: one at or before the window's start, then at most about 64
  // across the window (a sample every 1/64 of it), so the count errs by that much in the answer's favour.
  std::deque<std::pair<Clock::Instant, std::uint64_t>> samples;

  void start(std::uint64_t at) {
    samples.clear();
    samples.emplace_back(clock->now(), at);
  }
  // False when the last window holds fewer bytes than the rate asks.
  bool kept(std::uint64_t at) {
    const auto now = clock->now();
    while (samples.size() > 1 && samples[1].first <= now - window) samples.pop_front();
    if (now - samples.front().first >= window && at - samples.front().second < leastBytes) return false;
    if (now - samples.back().first >= window / 64) samples.emplace_back(now, at);
    return true;
  }
};

}  // namespace client_detail
using client_detail::LeastRate;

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

// Failures of the transfer that no retry can mend: the certificate, the address, the size.
bool lasting(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::serverCertificateUntrusted:
    case HttpErrorKind::badURL:
    case HttpErrorKind::unsupportedURL:
    case HttpErrorKind::appTransportSecurityRequiresSecureConnection:
    case HttpErrorKind::dataLengthExceedsMaximum:
    case HttpErrorKind::invalidRequest: return true;
    default: return false;
  }
}

// "1 kB a second for 60 s", the least rate's words.
std::string rateText(std::uint64_t bytesPerSecond, Clock::Duration window) {
  return byteCountText(bytesPerSecond) + " a second for " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) + " s";
}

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
  bool stalled = false;      // the failure was the least rate's
  int fd = -1;
  std::uint64_t written = 0;  // bytes the partial file holds

  LeastRate rate;  // over all of this file's requests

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
    if (!rate.kept(written)) {
      stalled = true;
      failure = "stalled";
      return false;
    }
    return true;
  }
};

// One metadata answer in memory: the HTTP client's handlers fill it on its worker thread; the calling
// task reads it after the completion.
struct HubClient::JSONAnswer {
  HttpResponse response;
  LeastRate rate;
  bool stalled = false;
  Clock::Instant deadline{};  // the whole answer's, from its request
  bool late = false;
};

HubClient::HubClient(HttpClient& http, HubEnvironment environment, Clock& clock, Options options)
    : http_(http), environment_(std::move(environment)), clock_(clock), options_(std::move(options)),
      cache_(environment_.cache) {}

// The least rate of the options, on the client's clock.
static LeastRate leastRateOf(const HubClient::Options& options, const Clock& clock) {
  return {.clock = &clock, .window = options.rateWindow,
          .leastBytes = options.leastBytesPerSecond *
                        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(options.rateWindow).count())};
}

HubError HubClient::error(HubErrorKind kind, std::string_view repo, std::string detail, int status) const {
  HubError made{.kind = kind, .repo = std::string(repo), .address = environment_.address(), .detail = std::move(detail),
                .status = status};
  made.folder = cache_.root().string();
  return made;
}

Async<std::expected<HttpResponse, HubError>> HubClient::getJSON(std::string repo, std::string url, std::uint64_t maxBytes) {
  Clock::Duration pause = options_.firstPause;
  for (int attempt = 1;; ++attempt) {
    std::optional<HubError> failed;
    std::string at = url;
    // Redirects are followed here, so that each hop's address is checked before a request goes to it.
    for (int hop = 0;; ++hop) {
      if (hop > maxRedirectHops)
        co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "more than 5 redirects for " + shownAddress(url)));
      HttpRequest request{.url = at,
                          .allowPlainHttp = platform::isPlainHttpToThisComputer(at),
                          .redirects = HttpRedirects::none,
                          .idleTimeout = environment_.metadataTimeout,
                          .maxBodyBytes = maxBytes,
                          .caFile = options_.caFile};
      const bool withToken = environment_.token && originOf(at) == originOf(environment_.endpoint);
      if (withToken) request.headers.emplace_back("Authorization", "Bearer " + *environment_.token);
      // Streamed, so that the answer is held to the least rate as a file's bytes are.
      auto answer = std::make_shared<JSONAnswer>();
      answer->rate = leastRateOf(options_, clock_);
      answer->deadline = clock_.now() + options_.answerDeadline;
      std::function<bool(const HttpResponseHead&)> head = [answer](const HttpResponseHead& h) {
        static_cast<HttpResponseHead&>(answer->response) = h;
        answer->rate.start(0);
        return true;
      };
      std::function<bool(std::span<const std::uint8_t>)> chunk = [answer, clock = &clock_](std::span<const std::uint8_t> bytes) {
        answer->response.body.insert(answer->response.body.end(), bytes.begin(), bytes.end());
        answer->stalled = !answer->rate.kept(answer->response.body.size());
        answer->late = clock->now() > answer->deadline;
        return !answer->stalled && !answer->late;
      };
      auto streaming = stream(http_, std::move(request), std::move(head), std::move(chunk));
      auto done = co_await std::move(streaming);
      if (answer->stalled) {
        HubError stalled = error(HubErrorKind::stalled, repo,
                                 "the answer for " + shownAddress(at) + " came at less than " +
                                     rateText(options_.leastBytesPerSecond, options_.rateWindow));
        co_return std::unexpected(std::move(stalled));
      }
      if (answer->late) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.answerDeadline).count();
        co_return std::unexpected(error(HubErrorKind::stalled, repo,
                                        "the answer for " + shownAddress(at) + " did not end within " + std::to_string(seconds) +
                                            " s, after " + std::to_string(answer->response.body.size()) + " bytes"));
      }
      if (!done) {
        const HttpErrorKind kind = done.error().kind;
        if (kind == HttpErrorKind::cancelled) co_return std::unexpected(error(HubErrorKind::cancelled, repo, "cancelled"));
        HubErrorKind made = HubErrorKind::network;
        if (kind == HttpErrorKind::serverCertificateUntrusted) made = HubErrorKind::untrusted;
        if (kind == HttpErrorKind::dataLengthExceedsMaximum) made = HubErrorKind::badAnswer;
        const std::string what = made == HubErrorKind::badAnswer
                                     ? "an answer larger than " + byteCountText(maxBytes) + " for " + shownAddress(at)
                                     : "GET " + shownAddress(at);
        failed = error(made, repo, made == HubErrorKind::untrusted && hop > 0 ? "the file list of " + repo : what);
        failed->http = done.error();
        if (made == HubErrorKind::untrusted && hop > 0) failed->location = shownAddress(originOf(at));
        if (lasting(kind)) co_return std::unexpected(std::move(*failed));
        break;
      }
      const int status = answer->response.status;
      if (status >= 300 && status < 400) {
        if (auto location = answer->response.header("Location")) {
          std::string next = resolvedLocation(at, *location);
          if (!mayLeadTo(at, next)) {
            HubError refused = error(HubErrorKind::insecureRedirect, repo, "the file list of " + repo, status);
            refused.location = shownAddress(next);
            co_return std::unexpected(std::move(refused));
          }
          at = std::move(next);
          continue;
        }
      }
      if (status == 401 || status == 403) {
        const HubErrorKind kind = status == 401 && withToken ? HubErrorKind::tokenRefused : HubErrorKind::refused;
        co_return std::unexpected(error(kind, repo, "GET " + shownAddress(at), status));
      }
      if (status == 404) co_return std::unexpected(error(HubErrorKind::notFound, repo, "model " + repo, status));
      if (status == 200) co_return std::move(answer->response);
      failed = error(HubErrorKind::badAnswer, repo, "HTTP " + std::to_string(status) + " for " + shownAddress(at), status);
      if (!transient(status)) co_return std::unexpected(std::move(*failed));
      break;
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
  auto asking = getJSON(repo, api + "/revision/" + percentEncoded(revision), maxJSONBytes);
  auto revisionBody = co_await std::move(asking);
  if (!revisionBody) co_return std::unexpected(std::move(revisionBody.error()));
  auto commit = parseRevisionCommit(revisionBody->body);
  if (!commit) co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "revision " + revision + ": " + commit.error()));
  listing.commit = *commit;
  std::optional<std::string> page = api + "/tree/" + listing.commit + "?recursive=true";
  std::unordered_set<std::string> listed;   // the paths so far, across pages
  std::unordered_set<std::string> folders;  // the folders those paths make
  std::uint64_t listBytes = 0;              // the answers' bytes so far, across pages
  const auto past = [&](std::string bound, std::string detail) {
    HubError many = error(HubErrorKind::tooManyFiles, repo, "file list: " + std::move(detail));
    many.bound = std::move(bound);
    return std::unexpected(std::move(many));
  };
  for (int pages = 0; page; ++pages) {
    if (pages == maxTreePages) {
      const std::string read = std::to_string(listing.files.size());
      co_return past("more than " + std::to_string(maxTreePages) + " pages of files (" + read + " entries read)",
                     "past " + std::to_string(maxTreePages) + " pages, " + read + " entries read");
    }
    // The token goes with every page: the next one must be on the hub's own host.
    if (originOf(*page) != originOf(environment_.endpoint))
      co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "the file list's next page is on another host"));
    auto fetching = getJSON(repo, *page, options_.maxListBytes - listBytes);
    auto answer = co_await std::move(fetching);
    if (!answer && answer.error().http && answer.error().http->kind == HttpErrorKind::dataLengthExceedsMaximum) {
      HubError large = error(HubErrorKind::badAnswer, repo, "the file list passes " + byteCountText(options_.maxListBytes));
      co_return std::unexpected(std::move(large));
    }
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    listBytes += answer->body.size();
    auto files = parseTree(answer->body);
    if (!files) co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "file list: " + files.error()));
    if (files->size() > options_.maxFiles - listing.files.size()) {
      const std::string limit = std::to_string(options_.maxFiles);
      co_return past("more than " + limit + " files", "more than " + limit + " entries");
    }
    std::vector<std::string> pageFolders;  // the folders this page adds
    for (const auto& file : *files) {
      const auto depth = static_cast<std::size_t>(std::ranges::count(file.path, '/'));
      if (depth > options_.maxDepth) {
        const std::string shown = file.path.size() > 60 ? file.path.substr(0, 60) + "…" : file.path;
        co_return past("a file " + std::to_string(depth) + " folders deep (" + shown + "), past the bound of " +
                           std::to_string(options_.maxDepth) + ",",
                       shown + " is " + std::to_string(depth) + " folders deep");
      }
      for (auto slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
        if (!folders.insert(file.path.substr(0, slash)).second) continue;
        pageFolders.push_back(file.path.substr(0, slash));
        if (folders.size() > options_.maxFolders) {
          const std::string limit = std::to_string(options_.maxFolders);
          co_return past("files in more than " + limit + " folders", "more than " + limit + " folders");
        }
      }
    }
    for (auto& file : *files) {
      if (!listed.insert(file.path).second)
        co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "file list: \"" + file.path + "\" is listed twice"));
      if (folders.contains(file.path))
        co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "file list: \"" + file.path + "\" is a file and a folder"));
      listing.files.push_back(std::move(file));
    }
    for (const auto& folder : pageFolders)
      if (listed.contains(folder))
        co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "file list: \"" + folder + "\" is a file and a folder"));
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
  // One window across the requests of the file: a hub that sends a byte an answer and then falls
  // silent (each answer resumed at once) is held to the rate as one that trickles is.
  job->rate.start(fileLength(job->partial));
  while (true) {
    job->written = fileLength(job->partial);
    if (job->written > file.size) {
      std::error_code ignored;
      fs::remove(job->partial, ignored);
      job->written = 0;
    }
    if (job->written == file.size) {
      // An empty file is whole without a request; its blob is the empty partial file.
      if (file.size == 0) {
        const int fd = ::open(job->partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
          co_return std::unexpected(error(HubErrorKind::files, repo, "write " + job->partial.string() + ": " + std::strerror(errno)));
        ::close(fd);
      }
      co_return std::expected<void, HubError>{};
    }
    job->reportProgress();
    std::string url = first;
    std::optional<HubError> failed;
    std::uint64_t before = job->written;
    for (int hop = 0;; ++hop) {
      if (hop > maxRedirectHops) co_return std::unexpected(error(HubErrorKind::badAnswer, repo, "more than 5 redirects for " + file.path));
      HttpRequest request{.url = url, .allowPlainHttp = platform::isPlainHttpToThisComputer(url), .redirects = HttpRedirects::none,
                          .idleTimeout = environment_.downloadTimeout, .caFile = options_.caFile};
      const bool withToken = environment_.token && originOf(url) == originOf(environment_.endpoint);
      if (withToken) request.headers.emplace_back("Authorization", "Bearer " + *environment_.token);
      job->start = job->written;
      if (job->start > 0) request.range = std::to_string(job->start) + "-";
      job->status = 0;
      job->failure.clear();
      job->writeFailed = false;
      job->stalled = false;
      std::function<bool(const HttpResponseHead&)> head = [job](const HttpResponseHead& h) { return job->head(h); };
      std::function<bool(std::span<const std::uint8_t>)> chunk = [job](std::span<const std::uint8_t> b) { return job->chunk(b); };
      auto streaming = stream(http_, std::move(request), std::move(head), std::move(chunk));
      auto done = co_await std::move(streaming);
      job->closeFile();
      if (job->stalled) {
        HubError stalled = error(HubErrorKind::stalled, repo,
                                 file.path + " came at less than " +
                                     rateText(options_.leastBytesPerSecond, options_.rateWindow));
        stalled.file = file.path;
        stalled.fileBytes = job->written;
        co_return std::unexpected(std::move(stalled));
      }
      if (!job->failure.empty())
        co_return std::unexpected(error(job->writeFailed ? HubErrorKind::files : HubErrorKind::badAnswer, repo,
                                        job->writeFailed ? job->failure : file.path + ": " + job->failure));
      if (!done) {
        if (done.error().kind == HttpErrorKind::cancelled || async::isCancelled())
          co_return std::unexpected(error(HubErrorKind::cancelled, repo, "cancelled"));
        const HttpErrorKind kind = done.error().kind;
        const bool untrusted = kind == HttpErrorKind::serverCertificateUntrusted;
        failed = error(untrusted ? HubErrorKind::untrusted : HubErrorKind::network, repo, (untrusted && hop > 0 ? "" : "GET ") + file.path);
        failed->http = done.error();
        // The hub's own answer led here: the certificate that failed is the redirected host's.
        if (untrusted && hop > 0) failed->location = shownAddress(originOf(url));
        if (lasting(kind)) co_return std::unexpected(std::move(*failed));
        break;
      }
      const int status = job->status;
      if (status >= 300 && status < 400 && job->headers.location) {
        if (job->headers.etag && *job->headers.etag != file.etag())
          co_return std::unexpected(error(HubErrorKind::badAnswer, repo,
                                          file.path + ": the hub names it " + *job->headers.etag + ", its list " + file.etag()));
        std::string next = resolvedLocation(url, *job->headers.location);
        if (!mayLeadTo(url, next)) {
          HubError refused = error(HubErrorKind::insecureRedirect, repo, file.path, status);
          refused.location = shownAddress(next);
          co_return std::unexpected(std::move(refused));
        }
        url = std::move(next);
        continue;
      }
      if (status == 416 && !restarted) {
        restarted = true;
        std::error_code ignored;
        fs::remove(job->partial, ignored);
        job->written = 0;
        break;
      }
      if (status == 401 || status == 403) {
        const HubErrorKind kind = status == 401 && withToken ? HubErrorKind::tokenRefused : HubErrorKind::refused;
        co_return std::unexpected(error(kind, repo, file.path, status));
      }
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

std::optional<HubError> HubClient::roomFor(std::string_view repo, std::uint64_t needed, std::optional<LaterSpace> later) const {
  const auto free = options_.freeSpace(cache_.root());
  if (!later || later->bytes == 0) {
    if (!free || *free >= needed) return std::nullopt;
    HubError full = error(HubErrorKind::noSpace, repo, "free " + std::to_string(*free) + ", needed " + std::to_string(needed));
    full.neededBytes = needed;
    full.freeBytes = *free;
    return full;
  }
  const bool sameDisk = sameDiskAs(cache_.root(), later->folder);
  const auto laterFree = sameDisk ? free : options_.freeSpace(later->folder);
  const bool cacheShort = free && *free < needed + (sameDisk ? later->bytes : 0);
  const bool laterShort = !sameDisk && laterFree && *laterFree < later->bytes;
  if (!cacheShort && !laterShort) return std::nullopt;
  HubError full = error(HubErrorKind::noSpace, repo,
                        "free " + std::to_string(free.value_or(0)) + ", needed " + std::to_string(needed) + "; " + later->what + ": free " +
                            std::to_string(laterFree.value_or(0)) + ", needed " + std::to_string(later->bytes));
  full.neededBytes = needed;
  full.freeBytes = free.value_or(0);
  full.later = HubError::Later{.what = later->what, .bytes = later->bytes, .folder = later->folder.string(),
                               .freeBytes = laterFree.value_or(0), .sameDisk = sameDisk};
  return full;
}

Async<std::expected<fs::path, HubError>> HubClient::download(HubListing listing, std::function<bool(const HubFile&)> wanted,
                                                            HubCallbacks callbacks) {
  auto held = cache_.hold(listing.repo);
  if (!held) co_return std::unexpected(error(HubErrorKind::files, listing.repo, held.error()));
  std::vector<HubFile> chosen;
  for (const auto& file : listing.files)
    if (!wanted || wanted(file)) chosen.push_back(file);
  if (options_.fileLimit) {
    for (const auto& file : chosen) {
      const auto limit = options_.fileLimit(file);
      if (!limit || file.size <= *limit) continue;
      HubError large = error(HubErrorKind::tooLarge, listing.repo,
                             file.path + ": " + std::to_string(file.size) + " bytes, its reader takes " + std::to_string(*limit));
      large.file = file.path;
      large.fileBytes = file.size;
      large.limitBytes = *limit;
      co_return std::unexpected(std::move(large));
    }
  }
  std::uint64_t total = 0;
  std::uint64_t needed = 0;
  std::error_code fsError;
  for (const auto& file : chosen) {
    total += file.size;
    if (fs::is_regular_file(cache_.blob(listing.repo, file.etag()), fsError)) continue;
    needed += file.size - std::min(file.size, fileLength(cache_.incomplete(listing.repo, file.etag())));
  }
  if (auto full = roomFor(listing.repo, needed, options_.later ? options_.later(listing, chosen) : std::nullopt))
    co_return std::unexpected(std::move(*full));
  std::uint64_t base = 0;
  for (const auto& file : chosen) {
    auto job = std::make_shared<FileJob>();
    job->callbacks = callbacks;
    job->base = base;
    job->total = total;
    job->name = file.path;
    job->partial = cache_.incomplete(listing.repo, file.etag());
    job->expectedSize = file.size;
    job->rate = leastRateOf(options_, clock_);
    auto fetching = fetchBlob(listing, file, job);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    base += file.size;
    if (callbacks.progress) callbacks.progress({base, total, file.path});
  }
  // Links only once every blob is in place: an interrupted download leaves no half-linked snapshot.
  // A snapshot this download began is taken away again when it cannot be finished.
  const fs::path snapshot = cache_.snapshot(listing.repo, listing.commit);
  const bool snapshotBefore = fs::exists(snapshot, fsError);
  const auto undo = [&](std::string failure) {
    std::error_code ignored;
    if (!snapshotBefore) fs::remove_all(snapshot, ignored);
    return std::unexpected(error(HubErrorKind::files, listing.repo, std::move(failure)));
  };
  for (const auto& file : chosen) {
    if (auto linked = cache_.link(listing.repo, listing.commit, file); !linked) co_return undo(linked.error());
  }
  if (auto written = cache_.writeRef(listing.repo, listing.revision, listing.commit); !written) co_return undo(written.error());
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
