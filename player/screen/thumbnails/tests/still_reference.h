#pragma once
// What the still tests compare with: ffmpeg's own frame of the clip, and the peak signal-to-noise
// ratio of a still against it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/run_command.h"
#include "player/screen/thumbnails/thumbnail_image.h"

namespace tamsel::player::screen::stills {

// ffmpeg's frame of `clip` at `seconds`, RGB24 at the clip's own size, made once into `out`.
inline std::vector<std::uint8_t> ffmpegFrame(const std::filesystem::path& clip, double seconds,
                                             const std::filesystem::path& out) {
  if (!std::filesystem::exists(out)) {
    platform::testing::runCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -ss " + std::to_string(seconds) +
                                  " -i " + clip.string() + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + out.string());
  }
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline double psnr(const ThumbnailImage& still, const std::vector<std::uint8_t>& rgb) {
  EXPECT_EQ(rgb.size(), std::size_t(3) * still.width * still.height);
  double squared = 0;
  for (std::size_t i = 0, j = 0; i < still.rgba.size() && j < rgb.size(); i += 4, j += 3) {
    for (int c = 0; c < 3; ++c) squared += std::pow(double(still.rgba[i + c]) - rgb[j + c], 2);
  }
  const double mse = squared / (3.0 * still.width * still.height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace tamsel::player::screen::stills
