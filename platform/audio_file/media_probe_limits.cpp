#include "platform/audio_file/media_probe_limits.h"

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace tamsel::platform::media_limits {

void limitFormat(AVFormatContext& format) {
  format.probesize = kProbeBytes;
  format.max_analyze_duration = kAnalyzeMicroseconds;
  format.max_streams = kMaxStreams;
}

void limitDecoder(AVCodecContext& decoder) {
  decoder.max_pixels = kMaxPixels;
  decoder.max_samples = kMaxFrameSamples;
}

int findStreamInfo(AVFormatContext& format) {
  // The probing decoders are FFmpeg's own, opened inside the call: the caps reach them as options,
  // one dictionary per stream known now (a stream found while probing is one the container's
  // packets announce, read within the byte and time caps above).
  const std::string pixels = std::to_string(kMaxPixels);
  const std::string samples = std::to_string(kMaxFrameSamples);
  std::vector<AVDictionary*> options(format.nb_streams, nullptr);
  for (AVDictionary*& stream : options) {
    av_dict_set(&stream, "max_pixels", pixels.c_str(), 0);
    av_dict_set(&stream, "max_samples", samples.c_str(), 0);
  }
  const int found = avformat_find_stream_info(&format, options.empty() ? nullptr : options.data());
  for (AVDictionary*& stream : options) av_dict_free(&stream);
  return found;
}

}  // namespace tamsel::platform::media_limits
