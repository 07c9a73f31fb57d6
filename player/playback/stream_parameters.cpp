#include "player/playback/stream_parameters.h"

#include <cerrno>

#include "player/playback/demuxer.h"
#include "player/playback/ffmpeg_compat.h"

namespace tamsel::player {

std::expected<std::shared_ptr<const StreamParameters>, MediaFailure> StreamParameters::make(const Demuxer& demuxer,
                                                                                          int stream) {
  const AVFormatContext* format = demuxer.format();
  if (stream < 0 || static_cast<std::size_t>(stream) >= demuxer.streams().size() ||
      static_cast<unsigned>(stream) >= format->nb_streams)
    return std::unexpected(MediaError::noStream("stream " + std::to_string(stream) + " of " + demuxer.source()->name()));
  const AVStream* container = format->streams[stream];
  std::shared_ptr<StreamParameters> parameters(new StreamParameters());
  parameters->index_ = stream;
  parameters->info_ = demuxer.streams()[stream];
  parameters->sourceName_ = demuxer.source()->name();
  parameters->codecpar_ = avcodec_parameters_alloc();
  if (parameters->codecpar_ == nullptr) return std::unexpected(FFmpegError{"avcodec_parameters_alloc", AVERROR(ENOMEM)});
  if (const int copied = avcodec_parameters_copy(parameters->codecpar_, container->codecpar); copied < 0)
    return std::unexpected(FFmpegError{"avcodec_parameters_copy " + parameters->name(), copied});
  parameters->timeBase_ = {container->time_base.num, container->time_base.den};
  parameters->startTime_ = demuxer.startTime();
  return parameters;
}

StreamParameters::~StreamParameters() { avcodec_parameters_free(&codecpar_); }

std::string StreamParameters::name() const {
  return info_.codec + " (stream " + std::to_string(index_) + " of " + sourceName_ + ")";
}

std::optional<double> StreamParameters::duration(std::int64_t ticks) const {
  std::int64_t scaled = 0;
  if (ticks == AV_NOPTS_VALUE || timeBase_.den < 1 || __builtin_mul_overflow(ticks, std::int64_t{timeBase_.num}, &scaled))
    return std::nullopt;
  return static_cast<double>(scaled) / timeBase_.den;
}

std::optional<double> StreamParameters::time(std::int64_t timestamp) const {
  const auto seconds = duration(timestamp);
  if (!seconds) return std::nullopt;
  return *seconds - static_cast<double>(startTime_) / 1e6;
}

}  // namespace tamsel::player
