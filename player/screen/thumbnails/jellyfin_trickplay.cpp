#include "player/screen/thumbnails/jellyfin_trickplay.h"

#include <QRect>

#include "platform/async/async.h"
#include "platform/async/executor.h"
#include "platform/base/printf_text.h"
#include "player/screen/thumbnails/closest_index.h"
#include "player/screen/thumbnails/thumbnail_image.h"

namespace tamsel::player::screen {

namespace async = platform::async;

std::shared_ptr<JellyfinTrickplay> JellyfinTrickplay::make(JellyfinSession session, const JellyfinItem& item,
                                                           std::optional<std::string> mediaSource,
                                                           std::int64_t maxWidth) {
  auto layout = TrickplayLayout::choose(item, mediaSource, maxWidth);
  if (!layout) return nullptr;
  return std::shared_ptr<JellyfinTrickplay>(
      new JellyfinTrickplay(std::move(session), item.id, std::move(mediaSource), std::move(*layout)));
}

JellyfinTrickplay::JellyfinTrickplay(JellyfinSession session, std::string item, std::optional<std::string> mediaSource,
                                     TrickplayLayout layout)
    : session_(std::move(session)),
      item_(std::move(item)),
      mediaSource_(std::move(mediaSource)),
      layout_(std::move(layout)) {}

async::Async<std::optional<ThumbnailImage>> JellyfinTrickplay::thumbnail(double seconds) {
  auto self = shared_from_this();  // alive while the sheet is fetched
  async::Hop pool(async::Executor::pool());
  co_await pool;
  const auto where = layout_.cell(layout_.stillIndex(seconds));
  if (!where) co_return std::nullopt;
  auto image = co_await sheet(where->sheet);
  if (!image) co_return std::nullopt;
  co_return cut(*image, *where);
}

async::Async<std::optional<QImage>> JellyfinTrickplay::sheet(std::int64_t index) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) co_return std::nullopt;
    if (auto held = sheets_.find(index); held != sheets_.end()) co_return held->second;
  }
  std::string path = layout_.sheetPath(item_, index);
  JellyfinQuery query = TrickplayLayout::sheetQuery(mediaSource_);
  std::optional<std::string> token = session_.token;
  auto answer = co_await session_.client.raw("GET", std::move(path), std::move(query), std::nullopt, std::move(token));
  if (!answer) {
    log_.error(platform::printfText("trickplay sheet %ld: %s", long(index), answer.error().description().c_str()));
    co_return std::nullopt;
  }
  QImage image = QImage::fromData(answer->data(), int(answer->size()));
  if (image.isNull()) co_return std::nullopt;
  std::lock_guard lock(mutex_);
  if (stopped_) co_return std::nullopt;
  sheets_[index] = image;
  co_return image;
}

std::optional<ThumbnailImage> JellyfinTrickplay::cut(const QImage& sheet, const SheetCell& cell) const {
  const auto rect = layout_.crop(cell, sheet.width(), sheet.height());
  if (!rect) return std::nullopt;
  return thumbnailImage(sheet.copy(QRect(rect->x, rect->y, rect->width, rect->height)));
}

std::optional<ThumbnailImage> JellyfinTrickplay::nearest(double seconds) const {
  const std::int64_t index = layout_.stillIndex(seconds);
  std::optional<std::int64_t> sheet;
  QImage image;  // a shared copy of the one sheet, cut outside the lock
  {
    std::lock_guard lock(mutex_);
    sheet = closestIndex(sheets_, index / layout_.perSheet());
    if (sheet) image = sheets_.at(*sheet);
  }
  if (!sheet) return std::nullopt;
  return cut(image, layout_.cellOf(*sheet, layout_.standInCell(index, *sheet)));
}

void JellyfinTrickplay::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

MediaLibrary::TrickplayFactory jellyfinTrickplayFactory() {
  return [](const JellyfinSession& session, const JellyfinItem& item, const std::optional<std::string>& mediaSource,
            int maxWidth) -> std::shared_ptr<ThumbnailSource> {
    return JellyfinTrickplay::make(session, item, mediaSource, maxWidth);
  };
}

}  // namespace tamsel::player::screen
