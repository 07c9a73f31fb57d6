#include "platform/http/http_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include "platform/http/curl_error.h"

namespace tamsel::platform {
namespace {

// Bounds on what a server may send before the body: a longer header line or more header lines end
// the transfer, so that a hostile server cannot make the client hold unbounded headers.
constexpr std::size_t maxHeaderLineBytes = 16 * 1024;
constexpr std::size_t maxHeaderCount = 128;
constexpr long maxRedirects = 5;
// The worker looks at its transfers at least this often even when nothing wakes it.
constexpr int pollMilliseconds = 1000;

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool sameText(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trimmed(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string seconds(Clock::Duration duration) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, std::chrono::duration<double>(duration).count()).ptr;
  return std::string(text, end) + " s";
}

}  // namespace

// The scheme check comes before libcurl sees the address, so that plain http is named as such.
std::optional<HttpError> checkRequest(const HttpRequest& request) {
  CURLU* url = curl_url();
  CURLUcode parsed = curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0);
  char* scheme = nullptr;
  if (parsed == CURLUE_OK) curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
  std::string schemeText = scheme != nullptr ? scheme : "";
  curl_free(scheme);
  curl_url_cleanup(url);
  if (parsed != CURLUE_OK) return HttpError{HttpErrorKind::badURL, request.url + ": " + curl_url_strerror(parsed)};
  if (sameText(schemeText, "http") && !request.allowPlainHttp) {
    return HttpError{HttpErrorKind::appTransportSecurityRequiresSecureConnection,
                     request.url + ": plain http is not allowed; use https"};
  }
  if (!sameText(schemeText, "https") && !sameText(schemeText, "http")) {
    return HttpError{HttpErrorKind::unsupportedURL, request.url + ": only https is supported"};
  }
  if (request.methodToken && !isHttpToken(*request.methodToken)) {
    return HttpError{HttpErrorKind::invalidRequest, "method \"" + *request.methodToken + "\" is not an HTTP token"};
  }
  if (request.method == HttpMethod::get && !request.body.empty()) {
    return HttpError{HttpErrorKind::invalidRequest, "a GET carries no body"};
  }
  for (const auto& [name, value] : request.headers) {
    if (!isHttpToken(name)) {
      return HttpError{HttpErrorKind::invalidRequest, "header name \"" + name + "\" is not an HTTP token"};
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return HttpError{HttpErrorKind::invalidRequest, "header " + name + " holds a line break or a zero byte"};
    }
  }
  return std::nullopt;
}

namespace {

bool isPlainHttp(std::string_view url) { return sameText(url.substr(0, 5), "http:"); }

bool namesHeader(const HttpRequest& request, std::string_view name) {
  return std::ranges::any_of(request.headers, [&](const auto& header) { return sameText(header.first, name); });
}

std::optional<std::string> httpVersionText(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "1.0";
    case CURL_HTTP_VERSION_1_1: return "1.1";
    case CURL_HTTP_VERSION_2_0: return "2";
    case CURL_HTTP_VERSION_3: return "3";
    default: return std::nullopt;
  }
}

}  // namespace

namespace http_detail {

struct TransferControl {
  std::atomic<bool> cancelled{false};
  std::weak_ptr<HttpClient::Worker> worker;
};

// One transfer as the worker thread holds it; only the worker thread touches it.
struct Transfer {
  std::shared_ptr<http_detail::TransferControl> control;
  HttpRequest request;
  HttpTransferHandlers handlers;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  CURLSH* share = nullptr;  // the worker's
  char errorText[CURL_ERROR_SIZE] = {};
  HttpResponseHead head;
  bool headDelivered = false;
  std::uint64_t bodyBytes = 0;
  std::optional<HttpError> failure;  // the first failure the callbacks recorded
  Clock* clock = nullptr;
  Clock::Instant started{};
  Clock::Instant lastActivity{};
  curl_off_t bytesSent = 0;  // as libcurl last reported it
  std::optional<Clock::Instant> pendingWake;
  std::optional<std::uint16_t> tlsVersion;  // of the connection that carried the latest answer

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
  }

  void fail(HttpErrorKind kind, std::string detail) {
    if (!failure) failure = HttpError{kind, std::move(detail)};
  }

  Clock::Instant deadline() const {
    Clock::Instant idle = lastActivity + request.idleTimeout;
    return request.totalTimeout ? std::min(idle, started + *request.totalTimeout) : idle;
  }

  HttpError timeoutError(Clock::Instant now) const {
    if (request.totalTimeout && now >= started + *request.totalTimeout) {
      return {HttpErrorKind::timedOut, "the transfer took longer than " + seconds(*request.totalTimeout)};
    }
    return {HttpErrorKind::timedOut, "nothing moved for " + seconds(request.idleTimeout)};
  }

  // Hands the head over once; false when the caller refused it.
  bool deliverHead() {
    if (headDelivered) return !failure;
    headDelivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    head.url = url != nullptr ? url : request.url;
    if (handlers.head && !handlers.head(head)) {
      fail(HttpErrorKind::cancelled, "the answer was refused");
      return false;
    }
    return true;
  }

  static std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    transfer.lastActivity = transfer.clock->now();
    if (transfer.headDelivered) return bytes;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {  // a new answer: after a redirect or an interim 1xx
      transfer.head.headers.clear();
      transfer.noteTlsVersion();
      return bytes;
    }
    if (bytes > maxHeaderLineBytes) {
      transfer.fail(HttpErrorKind::badServerResponse, "a header line of " + std::to_string(bytes) +
                                                          " bytes passes the limit of " +
                                                          std::to_string(maxHeaderLineBytes));
      return 0;
    }
    std::string_view content = trimmed(line);
    if (content.empty()) return bytes;
    auto& headers = transfer.head.headers;
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {  // an obsolete folded line
      headers.back().second.append(" ").append(content);
      return bytes;
    }
    if (headers.size() == maxHeaderCount) {
      transfer.fail(HttpErrorKind::badServerResponse,
                    "more than " + std::to_string(maxHeaderCount) + " header lines in the answer");
      return 0;
    }
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return bytes;
    headers.emplace_back(std::string(trimmed(content.substr(0, colon))), std::string(trimmed(content.substr(colon + 1))));
    return bytes;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    std::size_t bytes = size * count;
    transfer.lastActivity = transfer.clock->now();
    if (transfer.control->cancelled.load()) {
      transfer.fail(HttpErrorKind::cancelled, "cancelled");
      return CURL_WRITEFUNC_ERROR;
    }
    if (!transfer.deliverHead()) return CURL_WRITEFUNC_ERROR;
    if (bytes == 0) return 0;
    const auto& limit = transfer.request.maxBodyBytes;
    if (limit && bytes > *limit - transfer.bodyBytes) {
      transfer.fail(HttpErrorKind::dataLengthExceedsMaximum,
                    "the body passes " + std::to_string(*limit) + " bytes at " +
                        std::to_string(transfer.bodyBytes + bytes));
      return CURL_WRITEFUNC_ERROR;
    }
    if (transfer.handlers.chunk &&
        !transfer.handlers.chunk(std::span(reinterpret_cast<const std::uint8_t*>(data), bytes))) {
      transfer.fail(HttpErrorKind::cancelled, "stopped by the caller");
      return CURL_WRITEFUNC_ERROR;
    }
    transfer.bodyBytes += bytes;
    return bytes;
  }

  // Called by libcurl often, also while nothing moves: notes sent bytes as activity (received ones
  // are noted as they arrive, in the header and body handlers) and stops a cancelled transfer.
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto& transfer = *static_cast<Transfer*>(self);
    if (sent != transfer.bytesSent) {
      transfer.bytesSent = sent;
      transfer.lastActivity = transfer.clock->now();
    }
    if (transfer.control->cancelled.load()) {
      transfer.fail(HttpErrorKind::cancelled, "cancelled");
      return 1;
    }
    return 0;
  }

  // The TLS session is only reachable while its connection is in use, so it is read as an answer
  // begins.
  void noteTlsVersion() {
    const curl_tlssessioninfo* session = nullptr;
    tlsVersion.reset();
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr) return;
    if (session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr) return;
    tlsVersion = static_cast<std::uint16_t>(SSL_version(static_cast<const SSL*>(session->internals)));
  }

  HttpTransferMetrics metrics() const {
    HttpTransferMetrics measured;
    char* address = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address != nullptr && *address != 0) {
      measured.remoteAddress = address;
      long port = 0;
      if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0 && port <= 65535) {
        measured.remotePort = static_cast<std::uint16_t>(port);
      }
    }
    long version = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) measured.httpVersion = httpVersionText(version);
    measured.tlsVersion = tlsVersion;
    long connects = 0;
    measured.reusedConnection = measured.remoteAddress &&
                                curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects == 0;
    return measured;
  }

  // Sets the easy handle up; false (with `failure` set) when libcurl refuses an option.
  bool configure() {
    easy = curl_easy_init();
    if (easy == nullptr) {
      fail(HttpErrorKind::unknown, "curl_easy_init failed");
      return false;
    }
    for (const auto& [name, value] : request.headers) {
      headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip before a body: the URL loading system sends none either.
    headerList = curl_slist_append(headerList, "Expect:");
    // libcurl would label a body it was not told the type of as a form.
    if (request.method != HttpMethod::get && !namesHeader(request, "Content-Type")) {
      headerList = curl_slist_append(headerList, "Content-Type:");
    }
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    if (share != nullptr) set(CURLOPT_SHARE, share);
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, request.allowPlainHttp ? "http,https" : "https");
    // A request that went out in the clear may be led on in the clear, never one that began on https.
    set(CURLOPT_REDIR_PROTOCOLS_STR, request.allowPlainHttp && isPlainHttp(request.url) ? "http,https" : "https");
    set(CURLOPT_FOLLOWLOCATION, request.redirects == HttpRedirects::follow ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, maxRedirects);
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.caFile) {
      set(CURLOPT_CAINFO, request.caFile->c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_HTTPHEADER, headerList);
    if (request.range) set(CURLOPT_RANGE, request.range->c_str());
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    set(CURLOPT_NOPROGRESS, 0L);
    if (request.method == HttpMethod::get) {
      set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == HttpMethod::del && request.body.empty()) {
      set(CURLOPT_HTTPGET, 1L);
      set(CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
      static const char nothing = 0;
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.empty() ? &nothing : reinterpret_cast<const char*>(request.body.data()));
      if (request.methodToken) set(CURLOPT_CUSTOMREQUEST, request.methodToken->c_str());
      else if (request.method != HttpMethod::post) set(CURLOPT_CUSTOMREQUEST, httpMethodName(request.method).data());
    }
    if (!ok) fail(HttpErrorKind::unknown, "libcurl refused an option of the request");
    return ok;
  }
};

}  // namespace http_detail

using http_detail::Transfer;

struct HttpClient::Worker : std::enable_shared_from_this<HttpClient::Worker> {
  // Connections, TLS sessions and name lookups are shared by every transfer of the client: a second
  // file from the same host resumes the TLS session instead of a full handshake. Only the worker
  // thread uses the share, so it needs no lock functions.
  explicit Worker(Clock& clock) : clock(clock), multi(curl_multi_init()), share(curl_share_init()) {
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
      curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
  }
  // After the transfers: their easy handles use the share until they are cleaned up.
  ~Worker() {
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }

  Clock& clock;
  CURLM* const multi;
  CURLSH* const share;

  // Lock order: `mutex` alone; no handler runs under it.
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by `mutex`
  bool stopping = false;                            // guarded by `mutex`

  std::vector<std::unique_ptr<Transfer>> running;  // the worker thread's own
  std::thread thread;

  void wake() { curl_multi_wakeup(multi); }

  void add(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      incoming.push_back(std::move(transfer));
    }
    wake();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake();
    thread.join();
  }

  static void complete(std::unique_ptr<Transfer> transfer) {
    if (!transfer->failure && transfer->control->cancelled.load()) {
      transfer->fail(HttpErrorKind::cancelled, "cancelled");
    }
    auto done = std::move(transfer->handlers.complete);
    auto measured = std::move(transfer->handlers.metrics);
    std::optional<HttpError> failure = std::move(transfer->failure);
    if (measured) measured(transfer->easy != nullptr ? transfer->metrics() : HttpTransferMetrics{});
    transfer.reset();  // the easy handle goes before the caller hears of the end
    if (!done) return;
    if (failure) {
      done(std::unexpected(std::move(*failure)));
    } else {
      done({});
    }
  }

  void begin(std::unique_ptr<Transfer> transfer) {
    if (auto refused = checkRequest(transfer->request)) {
      transfer->failure = std::move(refused);
    } else if (!transfer->control->cancelled.load() && transfer->configure()) {
      transfer->started = transfer->lastActivity = clock.now();
      if (curl_multi_add_handle(multi, transfer->easy) == CURLM_OK) {
        running.push_back(std::move(transfer));
        return;
      }
      transfer->fail(HttpErrorKind::unknown, "curl_multi_add_handle failed");
    }
    complete(std::move(transfer));
  }

  // Takes `transfer` out of the running set and completes it, with `failure` unless one was recorded.
  void finish(Transfer* transfer, std::optional<HttpError> failure) {
    auto found = std::ranges::find_if(running, [transfer](const auto& t) { return t.get() == transfer; });
    std::unique_ptr<Transfer> owned = std::move(*found);
    running.erase(found);
    curl_multi_remove_handle(multi, owned->easy);
    if (failure) owned->fail(failure->kind, std::move(failure->detail));
    complete(std::move(owned));
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      CURLcode result = message->data.result;
      std::optional<HttpError> failure;
      if (result == CURLE_OK) {
        transfer->deliverHead();  // an answer without a body
      } else {
        long osErrno = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_OS_ERRNO, &osErrno);
        failure = http_detail::httpErrorFromCurl(result, transfer->errorText, osErrno);
        if (result == CURLE_UNSUPPORTED_PROTOCOL && !isPlainHttp(transfer->request.url) && redirectedToPlainHttp(*transfer)) {
          failure = HttpError{HttpErrorKind::appTransportSecurityRequiresSecureConnection,
                              "a redirect to plain http was refused"};
        }
      }
      finish(transfer, std::move(failure));
    }
  }

  static bool redirectedToPlainHttp(const Transfer& transfer) {
    char* url = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &url);
    if (url != nullptr && isPlainHttp(url)) return true;
    curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &url);
    return url != nullptr && isPlainHttp(url);
  }

  // Ends cancelled and timed-out transfers and asks the clock to wake the worker at the next deadline.
  void checkTransfers() {
    Clock::Instant now = clock.now();
    std::vector<std::pair<Transfer*, HttpError>> ending;
    for (auto& transfer : running) {
      if (transfer->control->cancelled.load()) {
        ending.emplace_back(transfer.get(), HttpError{HttpErrorKind::cancelled, "cancelled"});
        continue;
      }
      Clock::Instant deadline = transfer->deadline();
      if (now >= deadline) {
        ending.emplace_back(transfer.get(), transfer->timeoutError(now));
        continue;
      }
      if (transfer->pendingWake && now >= *transfer->pendingWake) transfer->pendingWake.reset();
      if (!transfer->pendingWake) {
        // Wakes cannot be withdrawn: a wake for a transfer that has ended only makes the worker look again.
        transfer->pendingWake = deadline;
        clock.wakeAt(deadline, [weak = weak_from_this()] {
          if (auto worker = weak.lock()) worker->wake();
        });
      }
    }
    for (auto& [transfer, error] : ending) finish(transfer, std::move(error));
  }

  void run() {
    // A peer that closes its end must give EPIPE here, not a signal that ends the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (true) {
      std::vector<std::unique_ptr<Transfer>> added;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        added.swap(incoming);
        stop = stopping;
      }
      for (auto& transfer : added) begin(std::move(transfer));
      if (stop) break;
      int active = 0;
      curl_multi_perform(multi, &active);
      collectFinished();
      checkTransfers();
      curl_multi_poll(multi, nullptr, 0, pollMilliseconds, nullptr);
    }
    // A completion handler may still start transfers: they end the same way, unsent.
    while (true) {
      while (!running.empty()) finish(running.back().get(), HttpError{HttpErrorKind::cancelled, "the client was closed"});
      std::vector<std::unique_ptr<Transfer>> late;
      {
        std::lock_guard lock(mutex);
        late.swap(incoming);
      }
      if (late.empty()) break;
      for (auto& transfer : late) {
        transfer->fail(HttpErrorKind::cancelled, "the client was closed");
        complete(std::move(transfer));
      }
    }
  }
};

void HttpTransfer::cancel() const {
  if (!control_ || control_->cancelled.exchange(true)) return;
  if (auto worker = control_->worker.lock()) worker->wake();
}

HttpClient::HttpClient(Clock& clock) : worker_((initialiseCurl(), std::make_shared<Worker>(clock))) {
  worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

HttpClient::~HttpClient() { worker_->stop(); }

HttpTransfer HttpClient::start(HttpRequest request, HttpTransferHandlers handlers) {
  auto control = std::make_shared<http_detail::TransferControl>();
  control->worker = worker_;
  auto transfer = std::make_unique<Transfer>();
  transfer->control = control;
  transfer->request = std::move(request);
  transfer->handlers = std::move(handlers);
  transfer->clock = &worker_->clock;
  transfer->share = worker_->share;
  worker_->add(std::move(transfer));
  return HttpTransfer(std::move(control));
}

HttpTransfer HttpClient::send(HttpRequest request,
                              std::function<void(std::expected<HttpResponse, HttpError>)> completion) {
  auto response = std::make_shared<HttpResponse>();
  HttpTransferHandlers handlers;
  handlers.head = [response](const HttpResponseHead& head) {
    static_cast<HttpResponseHead&>(*response) = head;
    return true;
  };
  handlers.chunk = [response](std::span<const std::uint8_t> bytes) {
    response->body.insert(response->body.end(), bytes.begin(), bytes.end());
    return true;
  };
  handlers.metrics = [response](const HttpTransferMetrics& metrics) { response->metrics = metrics; };
  handlers.complete = [response, completion = std::move(completion)](std::expected<void, HttpError> outcome) {
    if (outcome) {
      completion(std::move(*response));
    } else {
      completion(std::unexpected(std::move(outcome.error())));
    }
  };
  return start(std::move(request), std::move(handlers));
}

}  // namespace tamsel::platform
