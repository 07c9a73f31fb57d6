#include "player/browse/continue_watching_tiles.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/async/task.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/os/user_folders.h"
#include "player/brand/brand_font.h"
#include "player/model/keyframe_still_reader.h"
#include "player/playback/block_disk_cache.h"
#include "player/playback/demuxer.h"
#include "player/playback/http_byte_source.h"

namespace tamsel::player::browse {

namespace async = platform::async;

async::Async<void> DecodeGate::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (active_ < limit_) {
      ++active_;
      co_return;
    }
  }
  // The slot is handed over by release(): `active_` already counts this caller when it wakes.
  co_await async::withCheckedContinuation<void>([this](async::CheckedContinuation<void> waiter) {
    std::unique_lock lock(mutex_);
    if (active_ < limit_) {  // a release came between the two locks
      ++active_;
      lock.unlock();
      waiter.resume();
      return;
    }
    waiters_.push_back(std::move(waiter));
  });
}

void DecodeGate::release() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    --active_;
    return;
  }
  auto next = std::move(waiters_.front());  // the slot passes straight to the first waiter
  waiters_.pop_front();
  lock.unlock();
  next.resume();
}

int DecodeGate::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::size_t DecodeGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

namespace ContinueWatchingArt {

namespace {
bool lit(QRgb pixel) { return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 27; }
}  // namespace

QImage withoutBars(const QImage& image) {
  if (image.isNull() || image.width() <= 0) return image;
  const int probeWidth = 160;
  const int b = std::max(3, static_cast<int>(std::lround(image.height() * 160.0 / image.width())));
  const QImage probe = image.convertToFormat(QImage::Format_RGB32).scaled(probeWidth, b, Qt::IgnoreAspectRatio,
                                                                          Qt::SmoothTransformation);
  const auto litInRow = [&](int y) {
    int count = 0;
    for (int x = 0; x < probeWidth; ++x) count += lit(probe.pixel(x, y));
    return count;
  };
  const auto litInColumn = [&](int x) {
    int count = 0;
    for (int y = 0; y < b; ++y) count += lit(probe.pixel(x, y));
    return count;
  };
  const auto rowsCut = [&](auto rowAt) {
    for (int i = 0; i < b / 3; ++i)
      if (litInRow(rowAt(i)) >= 4) return i >= 1 ? i + 1 : 0;
    return 0;
  };
  const int threshold = (b / 2) / 25;
  const auto columnsCut = [&](auto columnAt) {
    for (int k = 0; k <= 52; ++k)
      if (litInColumn(columnAt(k)) > threshold) return k >= 1 ? k + 1 : 0;
    return 0;
  };
  const int t = rowsCut([](int i) { return i; });
  const int u = rowsCut([&](int i) { return b - 1 - i; });
  const int l = columnsCut([](int k) { return k; });
  const int r = columnsCut([&](int k) { return probeWidth - 1 - k; });
  if (t + u + l + r == 0) return image;
  const double sx = image.width() / 160.0, sy = image.height() / static_cast<double>(b);
  const int x = static_cast<int>(std::ceil(sx * l)), y = static_cast<int>(std::ceil(sy * t));
  const int width = image.width() - static_cast<int>(std::ceil(sx * (l + r)));
  const int height = image.height() - static_cast<int>(std::ceil(sy * (t + u)));
  if (width <= 0 || height <= 0) return image;
  return image.copy(x, y, width, height);
}

std::optional<QImage> renderCard(const QImage& frame, const std::optional<QImage>& logo,
                                 const std::optional<std::string>& title, QSize size) {
  const int W = size.width(), H = size.height();
  if (W <= 0 || H <= 0 || frame.isNull()) return std::nullopt;
  QImage card(W, H, QImage::Format_ARGB32_Premultiplied);
  card.fill(Qt::black);
  QPainter painter(&card);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double s = std::max(double(W) / frame.width(), double(H) / frame.height());
  const QSizeF drawn(s * frame.width(), s * frame.height());
  painter.drawImage(QRectF((W - drawn.width()) / 2, (H - drawn.height()) / 2, drawn.width(), drawn.height()), frame);
  // The lower 55 % darkens towards the bottom edge (y grows downward here).
  QLinearGradient shade(0, 0.45 * H, 0, H);
  shade.setColorAt(0, QColor(0, 0, 0, 0));
  shade.setColorAt(1, QColor(0, 0, 0, static_cast<int>(std::lround(0.8 * 255))));
  painter.fillRect(QRectF(0, 0.45 * H, W, 0.55 * H + 1), shade);
  const double x = 0.04 * W, bottom = H - 0.104 * H;
  if (logo && !logo->isNull()) {
    const double k = std::min(0.5 * W / logo->width(), 0.26 * H / logo->height());
    const QSizeF logoSize(k * logo->width(), k * logo->height());
    painter.drawImage(QRectF(x, bottom - logoSize.height(), logoSize.width(), logoSize.height()), *logo);
  } else if (title && !title->empty()) {
    QFont font(QString::fromUtf8(brand::BrandFont::family.data(), brand::BrandFont::family.size()));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(0.091 * H))));
    font.setBold(true);
    QPainterPath text;
    const QString shown = QString::fromStdString(*title);
    const QRectF bounds = QFontMetricsF(font).tightBoundingRect(shown);
    const double lift = std::max(0.0, (0.091 * H - bounds.height()) / 2);
    text.addText(QPointF(x, bottom - lift - bounds.bottom()), font, shown);
    // A soft shadow (blur 0.02 × H, black at 0.8) under opaque white.
    const double blur = std::max(1.0, 0.02 * H);
    for (int ring = 3; ring >= 1; --ring) {
      painter.setPen(QPen(QColor(0, 0, 0, static_cast<int>(0.8 * 255 / 3)), blur * ring / 1.5, Qt::SolidLine,
                          Qt::RoundCap, Qt::RoundJoin));
      painter.drawPath(text);
    }
    painter.setPen(Qt::NoPen);
    painter.fillPath(text, Qt::white);
  }
  painter.end();
  return card;
}

std::optional<QByteArray> jpeg(const QImage& image, double quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(static_cast<int>(std::lround(quality * 100)));
  if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return std::nullopt;
  return bytes;
}

std::optional<QImage> decode(const QByteArray& data) {
  QImage image;
  if (!image.loadFromData(data)) return std::nullopt;
  return image;
}

std::optional<QImage> load(const std::filesystem::path& file) {
  const auto bytes = platform::readFileBytes(file, platform::file_limits::table);
  if (!bytes) return std::nullopt;
  return decode(QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
}

}  // namespace ContinueWatchingArt

namespace {
void writeQuietly(const std::filesystem::path& file, const QByteArray& bytes) {
  (void)platform::makePrivateFolder(file.parent_path());
  (void)platform::writeFileAtomically(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
std::int64_t wholeSeconds(const JellyfinItem& item) {
  if (!item.userData || !item.userData->playbackPositionTicks) return 0;
  return *item.userData->playbackPositionTicks / 10'000'000;
}
}  // namespace

ContinueWatchingTiles::ContinueWatchingTiles(std::optional<std::filesystem::path> root, QSizeF cardSize, Upscale upscale,
                                             Services services)
    : cardSize_(static_cast<int>(cardSize.width()), static_cast<int>(cardSize.height())),
      upscale_(std::move(upscale)),
      services_(services) {
  if (root) {
    root_ = *root;
  } else if (auto caches = platform::userCacheFolder()) {
    root_ = *caches / "continuewatching";
  }
}

bool ContinueWatchingTiles::plainName(const std::string& id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::filesystem::path> ContinueWatchingTiles::cardFile(const JellyfinItem& item) const {
  if (root_.empty() || !plainName(item.id)) return std::nullopt;
  return root_ / "cards" / (item.id + "-" + std::to_string(wholeSeconds(item)) + ".jpg");
}

std::optional<std::filesystem::path> ContinueWatchingTiles::frameFile(const std::string& id) const {
  if (root_.empty() || !plainName(id)) return std::nullopt;
  return root_ / "frames" / (id + ".jpg");
}

async::Async<std::optional<QImage>> ContinueWatchingTiles::card(JellyfinItem item, JellyfinSessionCalls session) {
  const std::int64_t seconds = wholeSeconds(item);
  const auto file = cardFile(item);
  if (file)
    if (auto cached = ContinueWatchingArt::load(*file)) co_return cached;
  std::optional<QImage> frame;
  if (const auto stopped = frameFile(item.id)) frame = ContinueWatchingArt::load(*stopped);
  if (async::isCancelled()) co_return std::nullopt;
  if (!frame) {
    co_await gate_.acquire();
    if (async::isCancelled()) {
      gate_.release();
      co_return std::nullopt;
    }
    frame = co_await decodeFrame(item, session, seconds);
    gate_.release();
    if (!frame || async::isCancelled()) co_return std::nullopt;
  }
  const auto logoImage = co_await logo(item, session);
  const auto rendered =
      ContinueWatchingArt::renderCard(*frame, logoImage, item.seriesName ? item.seriesName : item.name, cardSize_);
  if (!rendered) co_return std::nullopt;
  if (file)
    if (const auto bytes = ContinueWatchingArt::jpeg(*rendered, 0.85)) writeQuietly(*file, *bytes);
  co_return rendered;
}

async::Async<std::optional<QImage>> ContinueWatchingTiles::decodeFrame(JellyfinItem item, JellyfinSessionCalls session,
                                                                       std::int64_t seconds) {
  if (!item.mediaSources || item.mediaSources->empty()) {
    auto fetched = co_await session.item(item.id);
    if (fetched) item = std::move(*fetched);
  }
  std::optional<JellyfinMediaSource> source;
  if (item.mediaSources && !item.mediaSources->empty()) source = item.mediaSources->front();
  const auto stream = session.stream(item, source);
  // Named before the await: g++ 12 mishandles a braced temporary in a co_await expression.
  HTTPByteSource::Setup setup{.url = stream.url,
                              .headers = stream.headers,
                              .cacheBytes = 67'108'864,
                              .readAhead = 4,
                              .client = services_.http,
                              .clock = services_.clock,
                              .disk = BlockDiskCache::shared()};
  auto opened = co_await HTTPByteSource::open(std::move(setup));
  if (!opened) co_return std::nullopt;
  std::shared_ptr<ByteSource> bytes = *opened;
  // The reads block: on the shared pool, awaited.
  auto decoded = async::spawn(async::Executor::pool(), [bytes, seconds, upscale = upscale_]() -> async::Async<std::optional<QImage>> {
    auto demuxer = Demuxer::open(bytes, ByteReader::other);
    if (!demuxer) co_return std::nullopt;
    const auto video = (*demuxer)->bestStream(StreamInfo::Kind::video);
    if (!video) co_return std::nullopt;
    auto reader = LocalThumbnailsReader::open(bytes, *video, 640);
    if (!reader) co_return std::nullopt;
    const auto still = (*reader)->picture(static_cast<double>(seconds));
    if (!still) co_return std::nullopt;
    QImage frame = ContinueWatchingArt::withoutBars(
        QImage(still->rgb.data(), still->width, still->height, 3 * still->width, QImage::Format_RGB888).copy());
    if (frame.width() < 1600 && upscale)
      if (auto larger = upscale(frame, 1920)) frame = std::move(*larger);
    co_return frame;
  });
  co_return co_await decoded.value();
}

async::Async<std::optional<QImage>> ContinueWatchingTiles::logo(JellyfinItem item, JellyfinSessionCalls session) {
  const auto url = session.logoURL(item, 600);
  if (!url || !services_.artwork) co_return std::nullopt;
  auto body = co_await services_.artwork->load(session.session().client, *url);
  if (!body) co_return std::nullopt;
  co_return ContinueWatchingArt::decode(QByteArray(reinterpret_cast<const char*>(body->data()), static_cast<qsizetype>(body->size())));
}

async::Task<void> ContinueWatchingTiles::saveStopped(JellyfinItem item, QImage frame) {
  // The work runs on the pool and may outlive the tiles: it takes its own copies, never `this`.
  const auto file = frameFile(item.id);
  if (!file) return async::spawn(async::Executor::pool(), []() -> async::Async<void> { co_return; });  // not a plain name: nothing is kept for it
  return async::spawn(async::Executor::pool(), [cardsFolder = root_ / "cards", file = *file, item = std::move(item),
                                                frame = std::move(frame)]() -> async::Async<void> {
    const auto bytes = ContinueWatchingArt::jpeg(ContinueWatchingArt::withoutBars(frame), 0.85);
    if (!bytes) co_return;
    writeQuietly(file, *bytes);
    std::error_code error;
    std::filesystem::directory_iterator cards(cardsFolder, error);
    if (error) co_return;
    const std::string prefix = item.id + "-";
    for (const auto& entry : cards) {
      const std::string name = entry.path().filename().string();
      // Exactly "<id>-<digits>.jpg": another item's id may begin with "<id>-".
      if (name.size() <= prefix.size() + 4 || name.rfind(prefix, 0) != 0 || !name.ends_with(".jpg")) continue;
      const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        std::filesystem::remove(entry.path(), error);
    }
  });
}

}  // namespace tamsel::player::browse
