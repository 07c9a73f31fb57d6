#pragma once
// The byte source of a title streamed from the media server: fixed 1 MiB blocks of the remote file
// fetched with ranged GETs, answered synchronously to readers on their own threads. Around that: a
// read-ahead window, a memory cache evicted least recently used first, the shared BlockDiskCache
// beneath it, at most four requests in flight with two retries for a lost connection or a time-out,
// and validators that keep every block from the probe's representation (same total length, no
// content coding; with a strong ETag, that ETag as If-Match and the same final URL). Per-reader
// traffic statistics, a 60-second history and the latest connection's details feed the statistics
// overlay.
//
// Threads and lock: one mutex guards every mutable field; a reader holds it for its whole lookup
// (a disk read included) and releases it only while it waits on the condition. Transfer handlers
// run on the HTTP client's worker thread, retries on the background queue after the clock's delay;
// both take the lock. A failed block stays failed: recovery is a new source from reopen().
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/async/async.h"
#include "platform/http/http_client.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "player/media/byte_source.h"
#include "player/playback/block_disk_cache.h"
#include "player/playback/http_source_error.h"

namespace tamsel::player {

using HTTPSourceFailure = std::variant<platform::HttpError, HTTPSourceError>;
std::string description(const HTTPSourceFailure& failure);

class HTTPByteSource final : public ReaderTaggedSource, public std::enable_shared_from_this<HTTPByteSource> {
 public:
  static constexpr std::int64_t blockSize = 1 << 20;
  static constexpr int historySeconds = 60;
  static constexpr int maxInFlight = 4;
  using Headers = std::map<std::string, std::string>;

  struct Traffic {
    int requests = 0;  // block requests started, retries included
    std::int64_t fetchedBytes = 0;
    int hits = 0;  // lookups answered from memory or disk without waiting
    int misses = 0;
    double waitSeconds = 0;
    std::int64_t refetchedBytes = 0;
    int refetchedBlocks = 0;
    int diskBlocks = 0;
    bool operator==(const Traffic&) const = default;
  };
  struct Stats {
    Traffic total{};
    std::map<ByteReader, Traffic> readers{};
    int cachedBlocks = 0;  // these four only in cacheStats()' snapshot
    int maxBlocks = 0;
    int inFlight = 0;
    int distinctBlocks = 0;
    bool operator==(const Stats&) const = default;
    // "12 requests, 12.0 MiB fetched, 3 hits / 9 misses, 0.42 s waited, 0.0 MiB refetched (0 blocks of
    // 12 distinct)", then disk blocks and each reader's share.
    std::string line() const;
  };
  struct Second {
    std::int64_t second = 0;  // whole seconds since 1 January 2001 UTC
    std::map<ByteReader, std::int64_t> bytes{};
    bool operator==(const Second&) const = default;
    std::int64_t total() const;
  };
  struct Connection {
    std::optional<std::string> networkProtocol{};
    std::optional<std::string> remoteAddress{};
    std::optional<int> remotePort{};
    std::optional<std::string> tls{};
    std::optional<bool> reusedConnection{};
    std::optional<double> timeToFirstByte{};
    std::optional<double> lastBlockRate{};
    bool operator==(const Connection&) const = default;
  };

  struct Setup {
    std::string url;
    Headers headers{};
    std::int64_t cacheBytes = 64 << 20;
    int readAhead = 4;
    platform::HttpClient* client = nullptr;
    platform::Clock* clock = nullptr;  // times the retries' delays
    BlockDiskCache* disk = nullptr;
  };

  using Opened = std::expected<std::shared_ptr<HTTPByteSource>, HTTPSourceFailure>;
  // The probe (one byte of the file), then a ready source; `openBlocking` waits on the calling thread.
  static platform::async::Async<Opened> open(Setup setup);
  static Opened openBlocking(Setup setup);
  // A new source on the same terms (reopening()); this one is unchanged.
  platform::async::Async<Opened> reopen() const;
  // What reopen() opens: this setup with a memory budget of maxBlocks × 1 MiB.
  Setup reopening() const;

  const std::string& url() const { return setup_.url; }
  const std::optional<std::string>& strongETag() const { return strongETag_; }
  const std::string& diskKey() const { return diskKey_; }
  int maxBlocks() const { return maxBlocks_; }

  std::string name() const override;
  std::optional<std::int64_t> size() const override { return size_; }
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override;
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into,
                                                   ByteReader reader) override;

  Stats cacheStats() const;
  std::vector<Second> throughput() const;  // the last 60 seconds, oldest first, ending now
  Connection connectionInfo() const;

  // Parsing of the probe's and blocks' headers, exposed for their tables.
  struct ContentRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t total = 0;
    bool operator==(const ContentRange&) const = default;
  };
  static std::optional<ContentRange> contentRange(std::optional<std::string_view> header);
  static std::optional<std::string> strongETag(std::optional<std::string_view> header);

 private:
  using Block = std::shared_ptr<const std::vector<std::uint8_t>>;
  HTTPByteSource(Setup setup, std::int64_t size, std::optional<std::string> strongETag, std::string representationURL);

  std::int64_t lastBlock() const { return (size_ - 1) / blockSize; }
  std::int64_t blockLength(std::int64_t index) const;
  Traffic& traffic(ByteReader reader) { return stats_.readers[reader]; }
  // Under lock_.
  std::expected<Block, HTTPSourceFailure> block(std::int64_t index, ByteReader reader, std::unique_lock<std::mutex>& held);
  void startFetches();
  void fetch(std::int64_t index, int attempt);
  bool fromDisk(std::int64_t index, ByteReader reader);
  void evict();
  void arrived(std::int64_t bytes, ByteReader reader);
  void stamp(std::int64_t index) { lastUse_[index] = ++clock_; }
  struct Answer;
  static void probe(Setup setup, std::function<void(Opened)> done);
  void completed(std::int64_t index, int attempt, ByteReader reader, Answer answer);

  const Setup setup_;
  const std::int64_t size_;
  const std::optional<std::string> strongETag_;
  const std::string representationURL_;
  const int maxBlocks_;
  const std::string diskKey_;
  platform::Logger log_{"org.tamsel.player", "http"};

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::int64_t, Block> blocks_;
  std::map<std::int64_t, std::uint64_t> lastUse_;
  std::uint64_t clock_ = 0;
  std::set<std::int64_t> inFlight_;
  std::deque<std::int64_t> queued_;
  std::map<std::int64_t, ByteReader> chargedTo_;
  std::map<std::int64_t, int> fetchCount_;
  std::map<std::int64_t, HTTPSourceFailure> failures_;
  Stats stats_;
  std::deque<Second> seconds_;
  Connection connection_;
};

}  // namespace tamsel::player
