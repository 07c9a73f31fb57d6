#include "player/playback/audio_frame_format.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace tamsel::player {

std::expected<void, MediaFailure> frameLayout(const AVFrame& frame, OwnedChannelLayout& into) {
  av_channel_layout_uninit(&into.layout);
  if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&into.layout, frame.ch_layout.nb_channels);
    return {};
  }
  if (const int code = av_channel_layout_copy(&into.layout, &frame.ch_layout); code < 0)
    return std::unexpected(FFmpegError{"av_channel_layout_copy", code});
  return {};
}

bool AudioFrameFormat::matches(const AVFrame& frame) const {
  return taken_ && frame.sample_rate == rate_ && frame.format == format_ &&
         av_channel_layout_compare(&frame.ch_layout, &layout_.layout) == 0;
}

std::expected<void, MediaFailure> AudioFrameFormat::take(const AVFrame& frame) {
  taken_ = false;
  av_channel_layout_uninit(&layout_.layout);
  if (const int code = av_channel_layout_copy(&layout_.layout, &frame.ch_layout); code < 0)
    return std::unexpected(FFmpegError{"av_channel_layout_copy", code});
  rate_ = frame.sample_rate;
  format_ = frame.format;
  taken_ = true;
  return {};
}

}  // namespace tamsel::player
