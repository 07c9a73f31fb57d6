#pragma once
// A scrub picture of a ThumbnailSource as an image the views draw.
#include <QImage>

#include "player/model/thumbnail_source.h"

namespace tamsel::player::chrome {

// A deep copy in RGBA 8888; a null image when the size and the pixels disagree.
QImage thumbnailQImage(const ThumbnailImage& picture);

}  // namespace tamsel::player::chrome
