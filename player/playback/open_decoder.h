#pragma once
// The one routine that opens an FFmpeg decoder for a stream of the playing title; callers that need
// more (the decoded-video path's threads) adjust the context in `configure`, before it opens.
// No shared state: any thread.
#include <expected>
#include <functional>
#include <memory>

#include "player/playback/ffmpeg_error.h"
#include "player/playback/stream_parameters.h"

struct AVCodec;
struct AVCodecContext;

namespace tamsel::player {

struct DecoderContextDeleter {
  void operator()(AVCodecContext* context) const;
};
using DecoderContext = std::unique_ptr<AVCodecContext, DecoderContextDeleter>;

using DecoderConfiguration = std::function<void(AVCodecContext& context, const AVCodec& decoder)>;

// `noDecoder` when the build has none for the codec; FFmpeg's failures of copying the parameters or
// opening, with the stream's name. The decoder opens with "cons_noisegen" = "1" (the AC-3 family's
// consistent noise; others ignore it).
std::expected<DecoderContext, MediaFailure> openDecoder(const StreamParameters& parameters,
                                                        const DecoderConfiguration& configure = {});

}  // namespace tamsel::player
