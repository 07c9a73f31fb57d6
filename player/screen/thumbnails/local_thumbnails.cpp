#include "player/screen/thumbnails/local_thumbnails.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include "common/tamsel_identity.h"
#include "platform/base/check.h"
#include "platform/base/decimal_text.h"
#include "platform/base/private_files.h"
#include "platform/async/executor.h"
#include "platform/base/printf_text.h"
#include "platform/os/clock_wait.h"
#include "platform/os/user_folders.h"
#include "player/screen/thumbnails/closest_index.h"
#include "player/screen/thumbnails/thumbnail_image.h"
#include "player/playback/block_disk_cache.h"
#include "player/playback/http_byte_source.h"

namespace tamsel::player::screen {

namespace async = platform::async;

namespace {

ThumbnailImage rgba(const RGBStill& still) {
  return thumbnailImage(QImage(still.rgb.data(), still.width, still.height, 3 * still.width, QImage::Format_RGB888));
}

std::optional<ThumbnailImage> readPNG(const std::filesystem::path& file) {
  QImageReader reader(QString::fromStdString(file.string()), "png");
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return thumbnailImage(image);
}

// Written under a name the folder listing ignores, then renamed, so a half-written still is never read.
bool writePNG(const ThumbnailImage& still, const std::filesystem::path& file) {
  const QImage image(still.rgba.data(), still.width, still.height, 4 * still.width, QImage::Format_RGBA8888);
  auto part = file;
  part.replace_filename("." + file.filename().string() + ".part");
  QImageWriter writer(QString::fromStdString(part.string()), "png");
  if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) return false;
  std::error_code error;
  std::filesystem::rename(part, file, error);
  if (error) std::filesystem::remove(part, error);
  return !error;
}

std::set<long> listed(const std::optional<std::filesystem::path>& folder) {
  std::set<long> indices;
  if (!folder) return indices;
  std::error_code error;
  for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".png")) continue;
    if (auto index = platform::parseDigits(std::string_view(name).substr(0, name.size() - 4))) indices.insert(*index);
  }
  return indices;
}

}  // namespace

void ThumbnailMemory::insert(long index, ThumbnailImage image) {
  auto [at, added] = stills_.insert_or_assign(index, std::move(image));
  if (!added) return;
  order_.push_back(index);
  if (order_.size() > limit_) {
    stills_.erase(order_.front());
    order_.pop_front();
  }
}

const ThumbnailImage* ThumbnailMemory::find(long index) const {
  auto at = stills_.find(index);
  return at == stills_.end() ? nullptr : &at->second;
}

std::shared_ptr<LocalThumbnails> LocalThumbnails::make(std::shared_ptr<ByteSource> source, int stream,
                                                       Environment environment) {
  TAMSEL_CHECK(source && environment.clock, "local thumbnails need a source and a clock");
  return std::shared_ptr<LocalThumbnails>(new LocalThumbnails(std::move(source), stream, std::move(environment)));
}

namespace {
std::optional<std::filesystem::path> defaultRoot() {
  auto caches = platform::userCacheFolder();
  if (!caches) return std::nullopt;
  return *caches / common::TamselIdentity::supportFolderName() / "thumbnails";
}
}  // namespace

LocalThumbnails::LocalThumbnails(std::shared_ptr<ByteSource> source, int stream, Environment environment)
    : source_(std::move(source)),
      stream_(stream),
      environment_(std::move(environment)),
      directory_([&]() -> std::optional<std::filesystem::path> {
        const auto root = environment_.root ? environment_.root : defaultRoot();
        return root ? directory(*source_, stream_, *root) : std::nullopt;
      }()),
      onDisk_(listed(directory_)) {}

LocalThumbnails::~LocalThumbnails() {
  stop();
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();  // the worker dropped the last owner on its way out
  } else {
    worker_.join();
  }
}

std::optional<std::filesystem::path> LocalThumbnails::directory(const ByteSource& source, int stream,
                                                                const std::filesystem::path& root) {
  std::string url;
  if (auto* http = dynamic_cast<const HTTPByteSource*>(&source)) {
    url = http->url();
  } else if (auto* file = dynamic_cast<const FileByteSource*>(&source)) {
    url = "file://" + std::filesystem::absolute(file->path()).string();
  } else {
    return std::nullopt;
  }
  const auto size = source.size();
  if (!size) return std::nullopt;
  return root / (BlockDiskCache::key(url, *size) + "-" + std::to_string(stream) + "-w2");
}

std::optional<long> LocalThumbnails::nextPrefetch(long last, long here, const std::function<bool(long)>& held) {
  last = std::max(last, 0L);
  std::optional<long> missing;
  for (long index = 0; index <= last; index += gridStep) {
    if (held(index)) continue;
    if (!missing || std::labs(index - here) < std::labs(*missing - here)) missing = index;
  }
  if (missing) return missing;
  for (long k = 0; k <= neighbourhood; ++k) {
    for (const long index : {here + k, here - k}) {
      if (index >= 0 && index <= last && !held(index)) return index;
    }
  }
  return std::nullopt;
}

std::expected<std::optional<ThumbnailImage>, MediaFailure> LocalThumbnails::probe(std::shared_ptr<ByteSource> source,
                                                                                  int stream, double seconds,
                                                                                  int width) {
  auto reader = Reader::open(std::move(source), stream, width);
  if (!reader) return std::unexpected(reader.error());
  auto still = (*reader)->picture(seconds);
  if (!still) return std::optional<ThumbnailImage>{};
  return std::optional<ThumbnailImage>(rgba(*still));
}

async::Async<std::optional<ThumbnailImage>> LocalThumbnails::thumbnail(double seconds) {
  auto self = shared_from_this();  // alive while the requester waits
  // Off the caller's thread (the scrub views' main thread) before the lock and any PNG read.
  async::Hop pool(async::Executor::pool());
  co_await pool;
  const long index = stillIndex(seconds, kInterval);
  auto body = [self, index](Waiter waiter) { self->request(index, std::move(waiter)); };
  auto still = co_await async::withCheckedContinuation<std::optional<ThumbnailImage>>(std::move(body));
  co_return still;
}

void LocalThumbnails::request(long index, Waiter waiter) {
  std::lock_guard lock(mutex_);
  if (auto still = held(index)) return waiter.resume(std::move(still));
  if (stopped_) return waiter.resume(std::nullopt);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->first == index) {
      ++it;
      continue;
    }
    for (auto& superseded : it->second) superseded.resume(std::nullopt);
    it = waiting_.erase(it);
  }
  waiting_[index].push_back(std::move(waiter));
  wanted_ = index;
  startWorker();
  signal();
}

std::optional<ThumbnailImage> LocalThumbnails::nearest(double seconds) const {
  std::lock_guard lock(mutex_);
  const long index = stillIndex(seconds, kInterval);
  const auto best = closestIndex(onDisk_, index, closestIndex(cache_.stills(), index));
  if (!best) return std::nullopt;
  return held(*best);
}

std::optional<ThumbnailImage> LocalThumbnails::held(long index) const {
  if (const auto* still = cache_.find(index)) return *still;
  if (!onDisk_.contains(index)) return std::nullopt;
  return loadFromDisk(index);
}

std::optional<ThumbnailImage> LocalThumbnails::loadFromDisk(long index) const {
  if (!directory_) return std::nullopt;
  auto still = readPNG(file(index));
  if (still) remember(index, *still);
  return still;
}

void LocalThumbnails::remember(long index, ThumbnailImage image) const { cache_.insert(index, std::move(image)); }

void LocalThumbnails::prefetch(double duration, Playhead playhead) {
  std::lock_guard lock(mutex_);
  prefetching_ = Prefetching{duration, std::move(playhead)};
  startWorker();
  signal();
}

void LocalThumbnails::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (auto& [index, waiters] : waiting_) {
    for (auto& waiter : waiters) waiter.resume(std::nullopt);
  }
  waiting_.clear();
  signal();
}

void LocalThumbnails::signal() {
  ++signals_;
  changed_.notify_all();
}

bool LocalThumbnails::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void LocalThumbnails::startWorker() {
  if (running_ || stopped_) return;
  running_ = true;
  worker_ = std::thread([weak = weak_from_this()] {
    pthread_setname_np(pthread_self(), "player.thumbs");  // "org.tamsel.player.thumbnails" in 15 characters
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);  // utility: below interactive work
    if (auto self = weak.lock()) self->work();
  });
}

std::filesystem::path LocalThumbnails::file(long index) const { return *directory_ / (std::to_string(index) + ".png"); }

std::optional<long> LocalThumbnails::planned() {
  if (!prefetching_) return std::nullopt;
  const long last = stillIndex(prefetching_->duration, kInterval);
  const long here = stillIndex(prefetching_->playhead ? prefetching_->playhead() : 0, kInterval);
  return nextPrefetch(last, here, [this](long index) {
    return cache_.holds(index) || onDisk_.contains(index) || failed_.contains(index);
  });
}

void LocalThumbnails::deliver(long index, const std::optional<ThumbnailImage>& still) {
  auto waiters = waiting_.extract(index);
  if (waiters.empty()) return;
  for (auto& waiter : waiters.mapped()) waiter.resume(still);
}

void LocalThumbnails::work() {
  auto reader = Reader::open(source_, stream_, stillWidth);
  if (!reader) {
    log_.error(platform::printfText("open %s: %s", source_->name().c_str(), description(reader.error()).c_str()));
    stop();
    return;
  }
  if (directory_) (void)platform::makePrivateFolder(*directory_);
  auto* http = dynamic_cast<HTTPByteSource*>(source_.get());
  const auto fetched = [http]() -> std::int64_t {
    if (!http) return 0;
    const auto stats = http->cacheStats();
    const auto share = stats.readers.find(ByteReader::thumbnails);
    return share == stats.readers.end() ? 0 : share->second.fetchedBytes;
  };
  platform::Clock& clock = *environment_.clock;

  std::unique_lock lock(mutex_);
  while (!stopped_) {
    long index = 0;
    bool wanted = false;
    if (wanted_) {
      index = *std::exchange(wanted_, std::nullopt);
      wanted = true;
    } else if (auto next = planned()) {
      index = *next;
    } else {
      const double idle = prefetching_ ? 5 : 3600;
      const std::uint64_t seen = signals_;
      platform::waitFor(changed_, lock, clock, platform::Clock::durationOf(idle),
                        [this, seen] { return signals_ != seen; });
      continue;
    }
    if (stopped_) break;
    lock.unlock();

    const auto started = clock.now();
    const std::int64_t fetchedBefore = fetched();
    auto still = (*reader)->picture(double(index) * kInterval);
    std::optional<ThumbnailImage> image;
    if (still) image = rgba(*still);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    log_.info(platform::printfText("thumbnail %ld (%s) in %ld ms, %lld KiB fetched%s", index,
                                   wanted ? "wanted" : "prefetch", long(elapsed),
                                   static_cast<long long>((fetched() - fetchedBefore) >> 10), image ? "" : ", none"));
    const bool written = image && directory_ && writePNG(*image, file(index));

    lock.lock();
    if (image) {
      remember(index, *image);
      if (written) onDisk_.insert(index);
      failed_.erase(index);
    } else if (!wanted) {
      failed_.insert(index);
    }
    deliver(index, image);
    if (environment_.onStill) environment_.onStill(index, wanted, image.has_value());
  }
}

ThumbnailSourceFactory localThumbnailsFactory(platform::Clock& clock, std::optional<std::filesystem::path> root) {
  return [&clock, root](std::shared_ptr<ByteSource> source, int videoStream) -> std::shared_ptr<ThumbnailSource> {
    return LocalThumbnails::make(std::move(source), videoStream, {.clock = &clock, .root = root});
  };
}

}  // namespace tamsel::player::screen
