#pragma once
// A still of the picture on screen: the pixels scaled to the picture's shown shape (its sample
// aspect) and at most a given width, never enlarged, as a PNG image.
#include <cstdint>
#include <optional>
#include <vector>

#include "player/playback/video_frame.h"

namespace tamsel::player {

struct Still {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> png;
};

// `aspect` is the stream's sample aspect (1 when not above 0); none when FFmpeg cannot scale or encode.
std::optional<Still> stillOf(const PixelBuffer& pixels, double aspect, double maxWidth);

}  // namespace tamsel::player
