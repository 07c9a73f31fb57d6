#include "player/chrome/thumbnail_qimage.h"

namespace tamsel::player::chrome {

QImage thumbnailQImage(const ThumbnailImage& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != std::size_t(picture.width) * std::size_t(picture.height) * 4)
    return {};
  return QImage(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888).copy();
}

}  // namespace tamsel::player::chrome
