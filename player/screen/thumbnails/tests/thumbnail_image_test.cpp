// Scrub stills to and from Qt images: a picture with an alpha channel and odd rows survives the round
// trip pixel for pixel, the copy owns its pixels, and a size the pixels do not fill is refused.
#include "player/screen/thumbnails/thumbnail_image.h"

#include <gtest/gtest.h>

namespace tamsel::player::screen {
namespace {

TEST(ThumbnailImage, RoundTripsThroughQImageAndRefusesABadSize) {
  ThumbnailImage picture{.width = 3, .height = 2, .rgba = {}};  // 12-byte rows: no padding to hide behind
  for (int i = 0; i < 3 * 2 * 4; ++i) picture.rgba.push_back(std::uint8_t(i * 11));
  QImage image = thumbnailQImage(picture);
  ASSERT_EQ(image.size(), QSize(3, 2));
  EXPECT_EQ(image.pixelColor(1, 1), QColor::fromRgb(176, 187, 198, 209));  // pixel 4: bytes 16…19
  picture.rgba.assign(picture.rgba.size(), 0);  // the image keeps its own copy
  EXPECT_EQ(image.pixelColor(1, 1).red(), 176);
  image.setPixelColor(0, 0, QColor::fromRgb(1, 2, 3, 4));
  const ThumbnailImage back = thumbnailImage(image);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(back.rgba.begin(), back.rgba.begin() + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(back.rgba[16], 176);

  EXPECT_TRUE(thumbnailQImage({.width = 4, .height = 4, .rgba = std::vector<std::uint8_t>(10)}).isNull());
  EXPECT_TRUE(thumbnailQImage({.width = 0, .height = 4, .rgba = {}}).isNull());
}

}  // namespace
}  // namespace tamsel::player::screen
