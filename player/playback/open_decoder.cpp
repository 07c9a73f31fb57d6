#include "player/playback/open_decoder.h"

#include "platform/audio_file/media_probe_limits.h"
#include "player/playback/ffmpeg_compat.h"

namespace tamsel::player {

void DecoderContextDeleter::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }

std::expected<DecoderContext, MediaFailure> openDecoder(const StreamParameters& parameters,
                                                        const DecoderConfiguration& configure) {
  const AVCodec* decoder = avcodec_find_decoder(parameters.codecpar()->codec_id);
  DecoderContext context(decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
  if (!context) return std::unexpected(MediaError::noDecoder(parameters.name()));
  if (const int copied = avcodec_parameters_to_context(context.get(), parameters.codecpar()); copied < 0)
    return std::unexpected(FFmpegError{"avcodec_parameters_to_context " + parameters.name(), copied});
  context->pkt_timebase = AVRational{parameters.timeBase().num, parameters.timeBase().den};
  platform::media_limits::limitDecoder(*context);
  if (configure) configure(*context, *decoder);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "cons_noisegen", "1", 0);
  const int opened = avcodec_open2(context.get(), decoder, &options);
  av_dict_free(&options);
  if (opened < 0) return std::unexpected(FFmpegError{"avcodec_open2 " + parameters.name(), opened});
  return context;
}

}  // namespace tamsel::player
