#include "player/playback/http_byte_source.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/async/continuation.h"
#include "platform/async/serial_queue.h"
#include "platform/base/check.h"
#include "platform/os/uuid.h"
#include "player/client/jellyfin_url.h"
#include "player/playback/text_forms.h"
#include "player/session/ascii_text.h"

namespace tamsel::player {

std::string description(const HTTPSourceFailure& failure) {
  return std::visit([](const auto& error) { return error.description(); }, failure);
}

namespace {

using Steady = std::chrono::steady_clock;

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const auto at = text.find(separator, from);
    pieces.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return pieces;
    from = at + 1;
  }
}

bool identityCoding(const platform::HttpResponseHead& head) {
  const auto coding = head.header("Content-Encoding");
  return !coding || asciiLower(*coding) == "identity";
}

std::int64_t absoluteSecond() {
  constexpr std::int64_t kUnixTo2001 = 978307200;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
         kUnixTo2001;
}

double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

platform::HttpRequest rangedRequest(const HTTPByteSource::Setup& setup, std::int64_t start, std::int64_t last,
                                    const std::optional<std::string>& ifMatch) {
  platform::HttpRequest request;
  request.url = setup.url;
  request.allowPlainHttp = true;  // a media server on the user's own network may speak no TLS
  for (const auto& [name, value] : setup.headers) {
    if (sameName(name, "Range") || sameName(name, "Accept-Encoding") || sameName(name, "If-Match")) continue;
    request.headers.emplace_back(name, value);
  }
  request.headers.emplace_back("Accept-Encoding", "identity");
  if (ifMatch) request.headers.emplace_back("If-Match", *ifMatch);
  request.range = std::to_string(start) + "-" + std::to_string(last);
  return request;
}

}  // namespace

// One exchange as the handlers saw it. Answers other than 206, and bodies past the expected length,
// are refused at once (the transfer then ends "cancelled" by us, which is not a transport error).
struct HTTPByteSource::Answer {
  std::optional<platform::HttpResponseHead> head;
  std::vector<std::uint8_t> body;
  bool refused = false;
  std::optional<platform::HttpError> error;
  platform::HttpTransferMetrics metrics;
  Steady::time_point started = Steady::now();
  std::optional<Steady::time_point> firstByte;
  Steady::time_point ended{};

  std::optional<platform::HttpError> transportError() const { return refused ? std::nullopt : error; }
};

namespace {

template <typename Answer, typename Done>
void exchange(platform::HttpClient& client, platform::HttpRequest request, std::size_t limit, Done done) {
  auto answer = std::make_shared<Answer>();
  platform::HttpTransferHandlers handlers;
  handlers.head = [answer](const platform::HttpResponseHead& head) {
    answer->head = head;
    answer->firstByte = Steady::now();
    answer->refused = head.status != 206;
    return !answer->refused;
  };
  handlers.chunk = [answer, limit](std::span<const std::uint8_t> bytes) {
    answer->body.insert(answer->body.end(), bytes.begin(), bytes.end());
    answer->refused = answer->body.size() > limit;
    return !answer->refused;
  };
  handlers.metrics = [answer](const platform::HttpTransferMetrics& metrics) { answer->metrics = metrics; };
  handlers.complete = [answer, done = std::move(done)](std::expected<void, platform::HttpError> outcome) mutable {
    answer->ended = Steady::now();
    if (!outcome) answer->error = std::move(outcome.error());
    done(std::move(*answer));
  };
  client.start(std::move(request), std::move(handlers));
}

}  // namespace

void HTTPByteSource::probe(Setup setup, std::function<void(Opened)> done) {
  TAMSEL_CHECK(setup.client != nullptr && setup.clock != nullptr, "an HTTP source without client or clock");
  platform::HttpClient& client = *setup.client;
  auto request = rangedRequest(setup, 0, 0, std::nullopt);
  exchange<Answer>(client, std::move(request), 1, [setup = std::move(setup), done = std::move(done)](Answer answer) mutable {
    if (const auto error = answer.transportError()) return done(std::unexpected(*error));
    if (!answer.head) return done(std::unexpected(HTTPSourceError::notHTTP(setup.url)));
    const auto& head = *answer.head;
    const auto range = contentRange(head.header("Content-Range"));
    if (head.status != 206 || !range || range->start != 0 || range->end != 0 || answer.body.size() != 1 ||
        !identityCoding(head))
      return done(std::unexpected(HTTPSourceError::noRanges(setup.url, head.status)));
    std::string representation = head.url.empty() ? setup.url : head.url;
    auto tag = strongETag(head.header("ETag"));
    done(std::shared_ptr<HTTPByteSource>(
        new HTTPByteSource(std::move(setup), range->total, std::move(tag), std::move(representation))));
  });
}

HTTPByteSource::Opened HTTPByteSource::openBlocking(Setup setup) {
  std::promise<Opened> promise;
  auto opened = promise.get_future();
  probe(std::move(setup), [&promise](Opened result) { promise.set_value(std::move(result)); });
  return opened.get();
}

// g++ 12 sees the moved std::expected<std::shared_ptr> in the continuation as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
platform::async::Async<HTTPByteSource::Opened> HTTPByteSource::open(Setup setup) {
  co_return co_await platform::async::withCheckedContinuation<Opened>(
      [&setup](platform::async::CheckedContinuation<Opened> done) {
        probe(std::move(setup), [done](Opened result) mutable { done.resume(std::move(result)); });
      });
}
#pragma GCC diagnostic pop

HTTPByteSource::HTTPByteSource(Setup setup, std::int64_t size, std::optional<std::string> tag,
                               std::string representationURL)
    : setup_(std::move(setup)),
      size_(size),
      strongETag_(std::move(tag)),
      representationURL_(std::move(representationURL)),
      // At least one block, so that the block a reader waits for always fits.
      maxBlocks_(std::max({setup_.readAhead * 4, static_cast<int>(setup_.cacheBytes / blockSize), 1})),
      diskKey_(strongETag_ ? BlockDiskCache::key(setup_.url, size_, *strongETag_, setup_.headers, representationURL_)
                           : "http-block-v2-session-" + platform::Uuid::random().uuidString()) {}

HTTPByteSource::Setup HTTPByteSource::reopening() const {
  Setup again = setup_;
  again.cacheBytes = static_cast<std::int64_t>(maxBlocks_) * blockSize;
  return again;
}

platform::async::Async<HTTPByteSource::Opened> HTTPByteSource::reopen() const { return open(reopening()); }

std::string HTTPByteSource::name() const { return lastPathComponent(setup_.url); }

std::int64_t HTTPByteSource::blockLength(std::int64_t index) const {
  const std::int64_t start = index * blockSize;
  return std::min(start + blockSize, size_) - start;
}

std::expected<std::size_t, ByteSourceError> HTTPByteSource::read(std::int64_t offset, std::span<std::byte> into) {
  return read(offset, into, ByteReader::other);
}

std::expected<std::size_t, ByteSourceError> HTTPByteSource::read(std::int64_t offset, std::span<std::byte> into,
                                                                 ByteReader reader) {
  if (offset < 0 || offset >= size_ || into.empty()) return 0;
  const std::int64_t end = offset + std::min<std::int64_t>(static_cast<std::int64_t>(into.size()), size_ - offset);
  std::size_t copied = 0;
  std::unique_lock held(lock_);
  while (offset < end) {
    const std::int64_t index = offset / blockSize;
    auto found = block(index, reader, held);
    if (!found) return std::unexpected(ByteSourceError{EIO, name(), player::description(found.error())});
    const std::int64_t within = offset - index * blockSize;
    const std::int64_t n = std::min(end - offset, static_cast<std::int64_t>((*found)->size()) - within);
    if (n < 1) return copied;
    std::memcpy(into.data() + copied, (*found)->data() + within, static_cast<std::size_t>(n));
    copied += static_cast<std::size_t>(n);
    offset += n;
  }
  return copied;
}

std::expected<HTTPByteSource::Block, HTTPSourceFailure> HTTPByteSource::block(std::int64_t index, ByteReader reader,
                                                                              std::unique_lock<std::mutex>& held) {
  if (auto failed = failures_.find(index); failed != failures_.end()) return std::unexpected(failed->second);
  stamp(index);
  const std::int64_t ahead = reader == ByteReader::thumbnails ? 0 : setup_.readAhead;
  const std::int64_t last = std::min(index + ahead, lastBlock());
  for (std::int64_t i = index; i <= last; ++i) {
    if (blocks_.contains(i) || failures_.contains(i) || inFlight_.contains(i) || std::ranges::find(queued_, i) != queued_.end())
      continue;
    queued_.push_back(i);
    chargedTo_[i] = reader;
  }
  if (auto at = std::ranges::find(queued_, index); at != queued_.end() && at != queued_.begin()) {
    queued_.erase(at);
    queued_.push_front(index);
  }
  if (auto cached = blocks_.find(index); cached != blocks_.end()) {
    ++stats_.total.hits;
    ++traffic(reader).hits;
    startFetches();
    return cached->second;
  }
  if (fromDisk(index, reader)) {
    ++stats_.total.hits;
    ++traffic(reader).hits;
    std::erase(queued_, index);
    startFetches();
    return blocks_.at(index);
  }
  ++stats_.total.misses;
  ++traffic(reader).misses;
  startFetches();
  const auto started = Steady::now();
  Block found;
  while (true) {
    if (auto cached = blocks_.find(index); cached != blocks_.end()) {
      found = cached->second;
      break;
    }
    if (auto failed = failures_.find(index); failed != failures_.end()) return std::unexpected(failed->second);
    if (!inFlight_.contains(index) && std::ranges::find(queued_, index) == queued_.end()) {
      queued_.push_front(index);
      chargedTo_[index] = reader;
      startFetches();
    }
    changed_.wait(held);
  }
  const double waited = std::chrono::duration<double>(Steady::now() - started).count();
  stats_.total.waitSeconds += waited;
  traffic(reader).waitSeconds += waited;
  return found;
}

void HTTPByteSource::startFetches() {
  while (static_cast<int>(inFlight_.size()) < maxInFlight && !queued_.empty()) {
    const std::int64_t i = queued_.front();
    queued_.pop_front();
    if (blocks_.contains(i) || failures_.contains(i) || inFlight_.contains(i)) continue;
    const auto charged = chargedTo_.find(i);
    const ByteReader reader = charged != chargedTo_.end() ? charged->second : ByteReader::other;
    if (fromDisk(i, reader)) {
      chargedTo_.erase(i);
      continue;
    }
    inFlight_.insert(i);
    fetch(i, 0);
  }
}

void HTTPByteSource::fetch(std::int64_t index, int attempt) {
  const std::int64_t start = index * blockSize;
  const std::int64_t last = start + blockLength(index) - 1;
  const auto charged = chargedTo_.find(index);
  const ByteReader reader = charged != chargedTo_.end() ? charged->second : ByteReader::other;
  ++stats_.total.requests;
  ++traffic(reader).requests;
  exchange<Answer>(*setup_.client, rangedRequest(setup_, start, last, strongETag_),
                   static_cast<std::size_t>(last - start + 1),
                   [weak = weak_from_this(), index, attempt, reader](Answer answer) {
                     if (auto self = weak.lock()) self->completed(index, attempt, reader, std::move(answer));
                   });
}

void HTTPByteSource::completed(std::int64_t index, int attempt, ByteReader reader, Answer answer) {
  std::lock_guard held(lock_);
  if (answer.metrics.remoteAddress) {
    Connection connection;
    const auto& metrics = answer.metrics;
    if (metrics.httpVersion) {
      const std::string& version = *metrics.httpVersion;
      connection.networkProtocol = version == "2" ? "h2" : version == "3" ? "h3" : "http/" + version;
    }
    connection.remoteAddress = metrics.remoteAddress;
    if (metrics.remotePort) connection.remotePort = *metrics.remotePort;
    if (metrics.tlsVersion) {
      const int minor = *metrics.tlsVersion - 0x0301;
      connection.tls = minor >= 0 && minor <= 3 ? "TLS 1." + std::to_string(minor) : "TLS";
    }
    connection.reusedConnection = metrics.reusedConnection;
    if (answer.firstByte) connection.timeToFirstByte = std::chrono::duration<double>(*answer.firstByte - answer.started).count();
    if (const double spent = std::chrono::duration<double>(answer.ended - answer.started).count(); spent > 0)
      connection.lastBlockRate = static_cast<double>(answer.body.size()) / spent;
    connection_ = std::move(connection);
  }
  const auto error = answer.transportError();
  if (attempt <= 1 && error &&
      (error->kind == platform::HttpErrorKind::networkConnectionLost || error->kind == platform::HttpErrorKind::timedOut)) {
    const auto delay = platform::Clock::durationOf(0.1 * std::pow(2.0, attempt));
    platform::SerialQueue::background().asyncAfter(
        delay,
        [weak = weak_from_this(), index, attempt] {
          if (auto self = weak.lock()) {
            std::lock_guard again(self->lock_);
            self->fetch(index, attempt + 1);
          }
        },
        *setup_.clock);
    return;
  }
  inFlight_.erase(index);
  chargedTo_.erase(index);
  std::optional<HTTPSourceFailure> failure;
  if (error) {
    failure = *error;
  } else {
    const std::int64_t start = index * blockSize;
    const std::int64_t last = start + blockLength(index) - 1;
    const auto bytes = static_cast<std::int64_t>(answer.body.size());
    const int status = answer.head ? answer.head->status : 0;
    bool accepted = answer.head && status == 206 && !answer.refused;
    if (accepted) {
      const auto& head = *answer.head;
      const auto range = contentRange(head.header("Content-Range"));
      accepted = range && range->start == start && range->end == last && range->total == size_ &&
                 identityCoding(head) && bytes == last - start + 1;
      if (accepted && strongETag_)
        accepted = strongETag(head.header("ETag")) == strongETag_ && head.url == representationURL_;
    }
    if (!accepted) failure = HTTPSourceError::badBlock(setup_.url, index, status, bytes);
  }
  if (failure) {
    log_.error("block " + std::to_string(index) + ": " + player::description(*failure));
    failures_.emplace(index, std::move(*failure));
  } else {
    const auto length = static_cast<std::int64_t>(answer.body.size());
    auto stored = std::make_shared<const std::vector<std::uint8_t>>(std::move(answer.body));
    if (setup_.disk != nullptr) setup_.disk->write(diskKey_, index, *stored);
    blocks_[index] = stored;
    stamp(index);
    const bool again = fetchCount_[index]++ > 0;
    for (Traffic* counted : {&stats_.total, &traffic(reader)}) {
      counted->fetchedBytes += length;
      if (again) {
        counted->refetchedBytes += length;
        ++counted->refetchedBlocks;
      }
    }
    arrived(length, reader);
    evict();
  }
  startFetches();
  changed_.notify_all();
}

bool HTTPByteSource::fromDisk(std::int64_t index, ByteReader reader) {
  if (setup_.disk == nullptr) return false;
  auto bytes = setup_.disk->read(diskKey_, index, static_cast<std::size_t>(blockLength(index)));
  if (!bytes) return false;
  blocks_[index] = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  stamp(index);
  ++stats_.total.diskBlocks;
  ++traffic(reader).diskBlocks;
  evict();
  return true;
}

void HTTPByteSource::evict() {
  if (static_cast<int>(blocks_.size()) <= maxBlocks_) return;
  std::vector<std::int64_t> cached;
  for (const auto& [index, bytes] : blocks_) cached.push_back(index);
  std::ranges::stable_sort(cached, {}, [this](std::int64_t index) {
    const auto used = lastUse_.find(index);
    return used == lastUse_.end() ? std::uint64_t{0} : used->second;
  });
  const auto excess = cached.size() - static_cast<std::size_t>(maxBlocks_);
  for (std::size_t i = 0; i < excess; ++i) {
    blocks_.erase(cached[i]);
    lastUse_.erase(cached[i]);
  }
}

void HTTPByteSource::arrived(std::int64_t bytes, ByteReader reader) {
  const std::int64_t now = absoluteSecond();
  if (seconds_.empty() || seconds_.back().second != now) seconds_.push_back(Second{now, {}});
  seconds_.back().bytes[reader] += bytes;
  while (!seconds_.empty() && seconds_.front().second <= now - historySeconds) seconds_.pop_front();
}

std::int64_t HTTPByteSource::Second::total() const {
  std::int64_t sum = 0;
  for (const auto& [reader, count] : bytes) sum += count;
  return sum;
}

std::vector<HTTPByteSource::Second> HTTPByteSource::throughput() const {
  const std::int64_t now = absoluteSecond();
  std::deque<Second> stored;
  {
    std::lock_guard held(lock_);
    stored = seconds_;
  }
  std::vector<Second> history;
  for (std::int64_t second = now - historySeconds + 1; second <= now; ++second) {
    const auto found = std::ranges::find(stored, second, &Second::second);
    history.push_back(found != stored.end() ? *found : Second{second, {}});
  }
  return history;
}

HTTPByteSource::Stats HTTPByteSource::cacheStats() const {
  std::lock_guard held(lock_);
  Stats snapshot = stats_;
  snapshot.cachedBlocks = static_cast<int>(blocks_.size());
  snapshot.maxBlocks = maxBlocks_;
  snapshot.inFlight = static_cast<int>(inFlight_.size());
  snapshot.distinctBlocks = static_cast<int>(fetchCount_.size());
  return snapshot;
}

HTTPByteSource::Connection HTTPByteSource::connectionInfo() const {
  std::lock_guard held(lock_);
  return connection_;
}

std::string HTTPByteSource::Stats::line() const {
  std::string text = printfText("%d requests, %.1f MiB fetched, %d hits / %d misses, %.2f s waited, %.1f MiB refetched "
                               "(%d blocks of %d distinct)",
                               total.requests, mebibytes(total.fetchedBytes), total.hits, total.misses,
                               total.waitSeconds, mebibytes(total.refetchedBytes), total.refetchedBlocks,
                               distinctBlocks);
  if (total.diskBlocks > 0) text += ", " + std::to_string(total.diskBlocks) + " blocks from disk";
  for (const ByteReader reader : kAllByteReaders) {
    const auto found = readers.find(reader);
    if (found == readers.end() || found->second.requests + found->second.hits + found->second.misses <= 0) continue;
    const Traffic& shown = found->second;
    text += printfText("; %s %.1f MiB (%.1f refetched), %d/%d hit/miss, %.2f s waited",
                      std::string(player::name(reader)).c_str(), mebibytes(shown.fetchedBytes),
                      mebibytes(shown.refetchedBytes), shown.hits, shown.misses, shown.waitSeconds);
  }
  return text;
}

std::optional<HTTPByteSource::ContentRange> HTTPByteSource::contentRange(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  const auto pieces = split(*header, ' ');
  if (pieces.size() != 2 || asciiLower(pieces[0]) != "bytes") return std::nullopt;
  const auto totalParts = split(pieces[1], '/');
  if (totalParts.size() != 2) return std::nullopt;
  const auto range = split(totalParts[0], '-');
  if (range.size() != 2) return std::nullopt;
  const auto start = digits(range[0]);
  const auto end = digits(range[1]);
  const auto total = digits(totalParts[1]);
  if (!start || !end || !total || !(*start <= *end && *end < *total)) return std::nullopt;
  return ContentRange{*start, *end, *total};
}

std::optional<std::string> HTTPByteSource::strongETag(std::optional<std::string_view> header) {
  if (!header || header->size() < 2 || header->front() != '"' || header->back() != '"') return std::nullopt;
  for (const char c : header->substr(1, header->size() - 2)) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80)) return std::nullopt;
  }
  return std::string(*header);
}

}  // namespace tamsel::player
