// The still of the picture on screen: its shown shape at most the width asked, never enlarged,
// checked by reading the PNG back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/testing/temp_folder.h"
#include "player/playback/displayed_still.h"
#include "player/playback/tests/fixture_media.h"

namespace tamsel::player {
namespace {

PixelBuffer solidBGRA(int width, int height) {
  PixelBuffer pixels{PixelBuffer::Format::bgra, width, height};
  pixels.bytes.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.bytes.size(); i += 4) {
    pixels.bytes[i] = 30;       // B
    pixels.bytes[i + 1] = 120;  // G
    pixels.bytes[i + 2] = 200;  // R
    pixels.bytes[i + 3] = 255;
  }
  pixels.bytesPerRow[0] = width * 4;
  return pixels;
}

TEST(DisplayedStill, IsTheShownShapeAtMostTheWidthAsked) {
  platform::testing::TempFolder folder{"player-still"};
  const PixelBuffer pixels = solidBGRA(1440, 1080);
  const struct {
    double asked;
    int width, height;
  } cases[] = {{1920, 1920, 1080}, {960, 960, 540}, {2560, 1920, 1080}};
  for (const auto& c : cases) {
    const auto still = stillOf(pixels, 4.0 / 3.0, c.asked);
    ASSERT_TRUE(still) << c.asked;
    EXPECT_EQ(still->width, c.width);
    EXPECT_EQ(still->height, c.height);
    const auto file = folder.path() / "still.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(still->png.data()), still->png.size());
    const auto probed = testing::ffprobe(file.string(), {"-show_entries", "stream=codec_name,width,height"});
    EXPECT_EQ(probed["streams"][0]["codec_name"], "png");
    EXPECT_EQ(probed["streams"][0]["width"], c.width) << c.asked;
    EXPECT_EQ(probed["streams"][0]["height"], c.height) << c.asked;
    // ffmpeg's own decode of the PNG: the colour survived the scaling.
    const std::string command = "ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 -frames:v 1 -";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(c.width) * c.height * 3);
    const std::size_t got = std::fread(rgb.data(), 1, rgb.size(), pipe);
    pclose(pipe);
    ASSERT_EQ(got, rgb.size());
    const std::size_t centre = (static_cast<std::size_t>(c.height / 2) * c.width + c.width / 2) * 3;
    EXPECT_NEAR(rgb[centre], 200, 2);
    EXPECT_NEAR(rgb[centre + 1], 120, 2);
    EXPECT_NEAR(rgb[centre + 2], 30, 2);
  }
  EXPECT_EQ(stillOf(pixels, 0, 720)->width, 720);  // an aspect not above 0 counts as 1
  EXPECT_EQ(stillOf(pixels, 0, 720)->height, 540);
  EXPECT_FALSE(stillOf(PixelBuffer{}, 1, 1920));
}

}  // namespace
}  // namespace tamsel::player
