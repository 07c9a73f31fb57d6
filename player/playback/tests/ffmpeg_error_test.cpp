// FFmpeg's error texts and what the log bridge passes on.
#include <gtest/gtest.h>

#include <cstdarg>

#include "player/playback/ffmpeg_error.h"
#include "player/playback/ffmpeg_log.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace tamsel::player {
namespace {

TEST(FFmpegError, Texts) {
  EXPECT_EQ((FFmpegError{"av_read_frame movie.mkv", AVERROR(EIO)}.description()),
            "av_read_frame movie.mkv: Input/output error (-5)");
  EXPECT_EQ(ffmpegMessage(AVERROR_EOF), "End of file");
  EXPECT_EQ(ffmpegMessage(-123456), "Error number -123456 occurred");
  EXPECT_EQ(MediaError::noDecoder("h264 (stream 0 of a.mkv)").description(), "no decoder: h264 (stream 0 of a.mkv)");
  EXPECT_EQ(description(MediaFailure{MediaError::noStream("audio")}), "no stream: audio");
  EXPECT_EQ(description(MediaFailure{ByteSourceError{EIO, "seg1.ts", "http://h/seg1.ts: status 404"}}),
            "seg1.ts: http://h/seg1.ts: status 404");
}

std::optional<FFmpegLog::Line> bridged(void* context, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  auto line = FFmpegLog::format(context, level, format, arguments);
  va_end(arguments);
  return line;
}

TEST(FFmpegLog, PassesWarningsAndErrorsWithTheirPrefix) {
  FFmpegLog::install();
  static const AVClass component = [] {
    AVClass type{};
    type.class_name = "probe";
    type.item_name = av_default_item_name;
    type.version = LIBAVUTIL_VERSION_INT;
    return type;
  }();
  struct {
    const AVClass* type = &component;
  } context;
  EXPECT_FALSE(bridged(&context, AV_LOG_DEBUG, "decoded %d\n", 3));
  EXPECT_FALSE(bridged(nullptr, AV_LOG_WARNING, " \n"));
  const auto warning = bridged(&context, AV_LOG_WARNING, "  odd %s \n", "packet");
  ASSERT_TRUE(warning);
  EXPECT_FALSE(warning->error);
  EXPECT_EQ(warning->text.substr(0, 7), "[probe ");
  EXPECT_TRUE(warning->text.ends_with("]   odd packet")) << warning->text;
  const auto error = bridged(nullptr, AV_LOG_ERROR, "broken\n");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->error);
  EXPECT_EQ(error->text, "broken");
}

}  // namespace
}  // namespace tamsel::player
