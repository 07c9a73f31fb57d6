#include "player/screen/thumbnails/thumbnail_image.h"

#include <cstring>

namespace tamsel::player::screen {

ThumbnailImage thumbnailImage(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  const std::size_t row = std::size_t(4) * rgba.width();
  ThumbnailImage still{rgba.width(), rgba.height(), std::vector<std::uint8_t>(row * rgba.height())};
  for (int y = 0; y < rgba.height(); ++y) std::memcpy(still.rgba.data() + row * y, rgba.constScanLine(y), row);
  return still;
}

QImage thumbnailQImage(const ThumbnailImage& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != std::size_t(picture.width) * std::size_t(picture.height) * 4)
    return {};
  return QImage(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888).copy();
}

}  // namespace tamsel::player::screen
