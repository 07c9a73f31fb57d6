#include "player/playback/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tamsel::player {

std::string ffmpegMessage(int code) {
  char buffer[64] = {};
  av_strerror(code, buffer, sizeof buffer);
  return std::string(buffer);
}

std::string FFmpegError::description() const {
  return call + ": " + ffmpegMessage(code) + " (" + std::to_string(code) + ")";
}

std::string MediaError::description() const {
  return (kind == Kind::noStream ? "no stream: " : "no decoder: ") + text;
}

std::string description(const MediaFailure& failure) {
  return std::visit([](const auto& error) { return error.description(); }, failure);
}

}  // namespace tamsel::player
