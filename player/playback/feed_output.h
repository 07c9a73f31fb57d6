#pragma once
// What a sample output gives its renderer, and the protocol every sample output keeps: packets in,
// ready samples out, in the order produced.
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "player/playback/ffmpeg_error.h"
#include "player/playback/media_time.h"
#include "player/playback/pcm_buffer_coalescer.h"
#include "player/playback/video_frame.h"

struct AVPacket;

namespace tamsel::player {

// One buffer ready for a renderer: decoded audio or a decoded picture. `hidden` marks a frame that
// must be decoded but not shown (before a seek target): only a compressed path makes such samples.
struct Sample {
  std::variant<PCMBuffer, VideoFrame> ready;
  bool hidden = false;
};

class FeedOutput {
 public:
  virtual ~FeedOutput() = default;
  // The samples one packet (still the caller's) yields.
  virtual std::expected<std::vector<Sample>, MediaFailure> sampleBuffers(const AVPacket* packet) = 0;
  // The end of the stream: what the output still holds (delayed frames, a partly filled buffer).
  virtual std::expected<std::vector<Sample>, MediaFailure> drain() = 0;
  // Forgets the old position and prepares for packets from `target` on.
  virtual std::expected<void, MediaFailure> reset(std::optional<MediaTime> target) = 0;
};

}  // namespace tamsel::player
