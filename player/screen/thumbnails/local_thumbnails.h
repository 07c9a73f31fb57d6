#pragma once
// LocalThumbnails: the scrub stills of the playing title decoded from its own file. One still per 10
// seconds (still i shows the keyframe at or before i × 10 s), 320 pixels wide, made by one worker
// thread with the keyframe still reader, kept in memory (900 stills, first in first out) and as PNG
// files under the user's cache folder: "<Tamsel>/thumbnails/<key>-<stream>-w2/<index>.png", where the
// key is BlockDiskCache::key of the source's URL and size. Only a file or HTTP source of known size
// has such a folder; any other source keeps its stills in memory only. Files are never deleted.
//
// While prefetching, the worker fills a one-per-minute grid over the whole title first (the missing
// grid still nearest the playhead first, the smaller index on a tie), then the 30 stills either side
// of the playhead (here, here + 1, here − 1, here + 2, …), and re-plans every 5 seconds on the
// source's clock when there is nothing to do, so the neighbourhood follows the playhead. A prefetch
// still that cannot be made is not planned again (a request for it still tries), so a title whose
// end has no frame does not keep the worker decoding.
//
// Threads: any thread may call the four operations; thumbnail() moves to the shared pool first, so
// its caller never waits for the mutex or a PNG read (nearest() may read one). One mutex (with the worker's condition) guards
// every mutable field; the worker holds it except while it decodes a still and writes its PNG, and
// the playhead function runs on the worker under it. Requesters are resumed exactly once, with the
// still, or with nothing when a request for another still supersedes theirs or stop() runs; they
// are resumed under the mutex (a resume only posts to the requester's executor). The worker thread
// ("org.tamsel.player.thumbnails", named "player.thumbs": the kernel keeps 15 characters; nice 10,
// the utility priority) holds the source alive while it runs: the owner calls stop(), after which
// the worker ends once the still it may be decoding is stored. Stopped is final.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/async/continuation.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "player/model/keyframe_still_reader.h"
#include "player/model/thumbnail_source.h"

namespace tamsel::player::screen {

// The memory cache of stills by index: at most `limit`; an index new to it goes to the end of the
// eviction order and, past the limit, the first one inserted is dropped. Replacing a still keeps
// its place (first in, first out by first insertion, not least recently used). Not synchronised.
class ThumbnailMemory {
 public:
  explicit ThumbnailMemory(std::size_t limit) : limit_(limit) {}
  void insert(long index, ThumbnailImage image);
  const ThumbnailImage* find(long index) const;
  bool holds(long index) const { return stills_.contains(index); }
  const std::map<long, ThumbnailImage>& stills() const { return stills_; }

 private:
  std::size_t limit_;
  std::map<long, ThumbnailImage> stills_;
  std::deque<long> order_;
};

class LocalThumbnails final : public ThumbnailSource, public std::enable_shared_from_this<LocalThumbnails> {
 public:
  using Reader = LocalThumbnailsReader;
  static constexpr double kInterval = 10.0;
  static constexpr int stillWidth = 320;
  static constexpr std::size_t memoryLimit = 900;
  static constexpr long gridStep = 6;  // one grid still a minute
  static constexpr long neighbourhood = 30;  // stills either side of the playhead

  struct Environment {
    platform::Clock* clock = nullptr;  // the idle worker's re-plan waits and the log's timings
    // The folder that holds the titles' still folders; none: the user's cache folder's
    // "<Tamsel>/thumbnails" (no disk cache when there is no cache folder).
    std::optional<std::filesystem::path> root{};
    // Called on the worker under the mutex after each still it made or failed to make (tests follow
    // the order); it must not call the source.
    std::function<void(long index, bool wanted, bool made)> onStill{};
  };

  // `init(source:stream:)`: idle, no thread; the folder is listed into what is on disk.
  static std::shared_ptr<LocalThumbnails> make(std::shared_ptr<ByteSource> source, int stream, Environment environment);
  // Stops the source (an object without a running worker is destroyed only by its owners).
  ~LocalThumbnails() override;
  LocalThumbnails(const LocalThumbnails&) = delete;
  LocalThumbnails& operator=(const LocalThumbnails&) = delete;

  // The PNG folder of a source and stream: a file or HTTP source of known size only.
  static std::optional<std::filesystem::path> directory(const ByteSource& source, int stream,
                                                        const std::filesystem::path& root);
  // The planner's next still for a title whose last still is `last`, with the playhead's still
  // `here`, given what is held; none when the grid and the neighbourhood are complete.
  static std::optional<long> nextPrefetch(long last, long here, const std::function<bool(long)>& held);
  // One still of the source at `seconds` with a reader of its own; opening errors go to the caller.
  static std::expected<std::optional<ThumbnailImage>, MediaFailure> probe(std::shared_ptr<ByteSource> source,
                                                                          int stream, double seconds, int width);

  double interval() const override { return kInterval; }
  platform::async::Async<std::optional<ThumbnailImage>> thumbnail(double seconds) override;
  std::optional<ThumbnailImage> nearest(double seconds) const override;
  void prefetch(double duration, Playhead playhead) override;
  void stop() override;

  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  bool stopped() const;

 private:
  using Waiter = platform::async::CheckedContinuation<std::optional<ThumbnailImage>>;
  struct Prefetching {
    double duration = 0;
    Playhead playhead;
  };

  LocalThumbnails(std::shared_ptr<ByteSource> source, int stream, Environment environment);
  void request(long index, Waiter waiter);
  // The still from memory, else from its PNG (entering memory); under the mutex.
  std::optional<ThumbnailImage> held(long index) const;
  std::optional<ThumbnailImage> loadFromDisk(long index) const;
  void remember(long index, ThumbnailImage image) const;
  void startWorker();  // under the mutex
  void signal();  // under the mutex: wakes the worker for a new round
  void work();
  std::optional<long> planned();  // under the mutex
  void deliver(long index, const std::optional<ThumbnailImage>& still);  // under the mutex
  std::filesystem::path file(long index) const;

  const std::shared_ptr<ByteSource> source_;
  const int stream_;
  const Environment environment_;
  const std::optional<std::filesystem::path> directory_;
  const platform::Logger log_{"org.tamsel.player", "thumbnails"};

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // the worker's wake-up; waits through the clock
  mutable ThumbnailMemory cache_{memoryLimit};  // nearest() enters what it reads from disk
  std::set<long> onDisk_;
  std::set<long> failed_;  // prefetch stills that could not be made
  std::map<long, std::vector<Waiter>> waiting_;
  std::optional<long> wanted_;
  std::optional<Prefetching> prefetching_;
  std::uint64_t signals_ = 0;  // counts the worker's wake-ups
  bool running_ = false;
  bool stopped_ = false;
  std::thread worker_;  // joined by the destructor, detached when the worker itself drops the last owner
};

// The model's maker of local scrub stills (PlayerModel::Environment::thumbnails), on `clock`, with
// their PNG folders under `root` (none: the user's cache folder's "<Tamsel>/thumbnails").
ThumbnailSourceFactory localThumbnailsFactory(platform::Clock& clock, std::optional<std::filesystem::path> root = {});

}  // namespace tamsel::player::screen
