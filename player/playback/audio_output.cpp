#include "player/playback/audio_output.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "player/playback/audio_frame_format.h"
#include "player/playback/engine_records.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace tamsel::player {

namespace {

}  // namespace

void AudioOutput::FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void AudioOutput::ResamplerDeleter::operator()(SwrContext* context) const { swr_free(&context); }

AudioOutput::AudioOutput(std::shared_ptr<const StreamParameters> stream, DecoderContext decoder)
    : stream_(std::move(stream)), decoder_(std::move(decoder)) {}

AudioOutput::~AudioOutput() = default;

std::expected<std::unique_ptr<AudioOutput>, MediaFailure> AudioOutput::make(std::shared_ptr<const StreamParameters> stream) {
  auto decoder = openDecoder(*stream);
  if (!decoder) return std::unexpected(decoder.error());
  std::unique_ptr<AudioOutput> output(new AudioOutput(std::move(stream), std::move(*decoder)));
  output->frame_.reset(av_frame_alloc());
  if (!output->frame_) return std::unexpected(FFmpegError{"av_frame_alloc audio", AVERROR(ENOMEM)});
  return output;
}

std::expected<std::vector<Sample>, MediaFailure> AudioOutput::sampleBuffers(const AVPacket* packet) {
  std::vector<Sample> samples;
  const int sent = avcodec_send_packet(decoder_.get(), packet);
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    log_.error("audio packet at " + std::to_string(packet ? packet->pts : AV_NOPTS_VALUE) + " rejected: " +
               ffmpegMessage(sent));
    return samples;
  }
  if (auto received = receive(samples); !received) return std::unexpected(received.error());
  return samples;
}

std::expected<std::vector<Sample>, MediaFailure> AudioOutput::drain() {
  std::vector<Sample> samples;
  avcodec_send_packet(decoder_.get(), nullptr);  // the end of the stream; a second one is refused, harmlessly
  if (auto received = receive(samples); !received) return std::unexpected(received.error());
  if (auto last = coalescer_.take()) samples.push_back(Sample{std::move(*last)});
  return samples;
}

std::expected<void, MediaFailure> AudioOutput::reset(std::optional<MediaTime> target) {
  auto decoder = openDecoder(*stream_);
  if (!decoder) return std::unexpected(decoder.error());
  decoder_ = std::move(*decoder);
  resampler_.reset();
  formatKey_.clear();
  frameFormat_.clear();
  target_ = target;
  next_.reset();
  coalescer_.drop();
  return {};
}

std::expected<void, MediaFailure> AudioOutput::receive(std::vector<Sample>& samples) {
  while (true) {
    const int code = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
    if (code < 0) return std::unexpected(FFmpegError{"avcodec_receive_frame audio", code});
    auto added = samplesOfFrame(samples);
    av_frame_unref(frame_.get());
    if (!added) return added;
  }
}

std::expected<void, MediaFailure> AudioOutput::prepare() {
  // The frame's format checked field by field: its key is described only when something changed.
  if (resampler_ && frameFormat_.matches(*frame_)) return {};
  OwnedChannelLayout layout;
  if (auto got = frameLayout(*frame_, layout); !got) return got;
  if (auto taken = frameFormat_.take(*frame_); !taken) return taken;
  std::string key = formatKey(*frame_, layout.layout);
  if (key == formatKey_) return {};

  resampler_.reset();
  SwrContext* made = nullptr;
  if (const int code = swr_alloc_set_opts2(&made, &layout.layout, AV_SAMPLE_FMT_FLT, frame_->sample_rate, &layout.layout,
                                           static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
      code < 0)
    return std::unexpected(FFmpegError{"swr_alloc_set_opts2", code});
  resampler_.reset(made);
  if (const int code = swr_init(resampler_.get()); code < 0) {
    resampler_.reset();
    return std::unexpected(FFmpegError{"swr_init", code});
  }
  channels_ = layout.layout.nb_channels;
  format_ = std::make_shared<const AudioFormatDescription>(AudioFormatDescription{
      frame_->sample_rate, channels_, coreAudioLayout(layout.layout), pulseChannelMap(layout.layout)});
  formatKey_ = std::move(key);
  log_.info("audio: " + formatKey_);
  PlaybackEvents::send("ENGINE audio format " + formatKey_);
  return {};
}

std::expected<void, MediaFailure> AudioOutput::samplesOfFrame(std::vector<Sample>& samples) {
  std::optional<MediaTime> p = streamTime(*stream_, frame_->best_effort_timestamp);
  if (auto prepared = prepare(); !prepared) return prepared;

  const int rate = frame_->sample_rate;
  converted_.assign(static_cast<std::size_t>(frame_->nb_samples) * channels_, 0.0f);
  auto* out = reinterpret_cast<std::uint8_t*>(converted_.data());
  const int n0 = swr_convert(resampler_.get(), &out, frame_->nb_samples,
                             const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples);
  if (n0 < 0) return std::unexpected(FFmpegError{"swr_convert", n0});
  std::int64_t n = n0;
  std::int64_t skipped = 0;

  if (target_ && p && *p < *target_) {
    const double k = std::round((target_->seconds() - p->seconds()) * rate);  // halves away from zero
    if (k >= static_cast<double>(n)) return {};
    skipped = static_cast<std::int64_t>(k);
    p = p->plus(skipped, rate);
    n -= skipped;
  }

  if (next_ && p && next_->timescale == rate && std::abs(p->seconds() - next_->seconds()) <= resync) {
    p = next_;
  } else if (p) {
    if (next_) {
      const double jump = p->seconds() - next_->seconds();
      log_.info("audio resync: " + std::to_string(jump) + " s");
      char line[96];
      std::snprintf(line, sizeof line, "ENGINE audio resync at %.3f s: %+.3f s", p->seconds(), jump);
      PlaybackEvents::send(line);
    }
    p = p->converted(rate);
  }
  if (p) next_ = p->plus(n, rate);

  const auto pcm = std::span<const float>(converted_).subspan(static_cast<std::size_t>(skipped) * channels_,
                                                              static_cast<std::size_t>(n) * channels_);
  for (PCMBuffer& buffer : coalescer_.append(pcm, channels_, rate, format_, formatKey_, p))
    samples.push_back(Sample{std::move(buffer)});
  return {};
}

}  // namespace tamsel::player
