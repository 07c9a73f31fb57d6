#pragma once
// Qt images to and from the model's Qt-free scrub still (8-bit RGBA rows, top to bottom).
#include <QImage>

#include "player/model/thumbnail_source.h"

namespace tamsel::player::screen {

// Any image as RGBA, row by row.
ThumbnailImage thumbnailImage(const QImage& image);
// A deep copy in RGBA 8888; a null image when the size and the pixels disagree.
QImage thumbnailQImage(const ThumbnailImage& picture);

}  // namespace tamsel::player::screen
