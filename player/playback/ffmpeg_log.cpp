#include "player/playback/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <string_view>

#include "platform/os/logger.h"

namespace tamsel::player::FFmpegLog {
namespace {

const platform::Logger& logger() {
  static const platform::Logger log("org.tamsel.player", "ffmpeg");
  return log;
}

void callback(void* context, int level, const char* fmt, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  const auto line = format(context, level, fmt, copy);
  va_end(copy);
  if (!line) return;
  if (line->error) {
    logger().error(line->text);
  } else {
    logger().info(line->text);
  }
}

}  // namespace

std::optional<Line> format(void* context, int level, const char* fmt, va_list arguments) {
  if (level > av_log_get_level() || fmt == nullptr) return std::nullopt;
  char buffer[1024] = {};
  int printPrefix = 1;
  av_log_format_line2(context, level, fmt, arguments, buffer, sizeof buffer, &printPrefix);
  std::string_view text(buffer);
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  return Line{.error = level <= AV_LOG_ERROR, .text = std::string(text)};
}

void install() {
  static const bool installed = [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(callback);
    return true;
  }();
  (void)installed;
}

}  // namespace tamsel::player::FFmpegLog
