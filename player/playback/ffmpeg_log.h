#pragma once
// Routes FFmpeg's own log lines into the player's "ffmpeg" log (subsystem org.tamsel.player), so that
// nothing reaches FFmpeg's default stderr writer once a title was opened.
#include <cstdarg>
#include <optional>
#include <string>

namespace tamsel::player {

namespace FFmpegLog {

// Once per process: FFmpeg's level to AV_LOG_WARNING and the bridge as its callback. The demuxer
// calls it before every open.
void install();

struct Line {
  bool error = false;  // error, fatal and panic lines; warnings are info lines
  std::string text;  // with FFmpeg's prefix naming the component, trimmed
};

// What the bridge logs for one FFmpeg log call: nothing for a level above FFmpeg's current one, a
// missing argument list or a line of blanks.
std::optional<Line> format(void* context, int level, const char* format, va_list arguments);

}  // namespace FFmpegLog

}  // namespace tamsel::player
