#pragma once
// What a decoded audio frame's samples are, for the code that resamples them (the audio feed's
// output, the captions' reader): the frame's channel layout as a resampler takes it, and the format
// a resampler was made for, which a later frame is checked against without describing its layout
// anew (a stream may change its rate, sample format or channels midway).
#include <expected>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "player/playback/ffmpeg_error.h"

struct AVFrame;

namespace tamsel::player {

// An owned channel layout, uninitialised at its end.
struct OwnedChannelLayout {
  AVChannelLayout layout{};
  OwnedChannelLayout() = default;
  OwnedChannelLayout(const OwnedChannelLayout&) = delete;
  OwnedChannelLayout& operator=(const OwnedChannelLayout&) = delete;
  ~OwnedChannelLayout() { av_channel_layout_uninit(&layout); }
};

// The frame's layout into `into`, or the default one of its channel count where the decoder gave
// no order.
std::expected<void, MediaFailure> frameLayout(const AVFrame& frame, OwnedChannelLayout& into);

class AudioFrameFormat {
 public:
  // Whether `frame` has the rate, sample format and channel layout last taken.
  bool matches(const AVFrame& frame) const;
  std::expected<void, MediaFailure> take(const AVFrame& frame);
  void clear() { taken_ = false; }

 private:
  bool taken_ = false;
  int rate_ = 0;
  int format_ = -1;
  OwnedChannelLayout layout_;
};

}  // namespace tamsel::player
