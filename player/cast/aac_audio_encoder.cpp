#include "player/cast/aac_audio_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tamsel::player {

namespace {

using Encoder = LocalAirPlayAudioEncoder;
using EncoderError = Encoder::Error;
template <class T>
using EncoderResult = Encoder::Result<T>;

constexpr AVRational outputTimeBase{1, Encoder::sampleRate};
constexpr std::int64_t anchorTolerance = 96;  // 2 ms at 48 kHz

std::unexpected<EncoderError> failure(std::string text) { return std::unexpected(EncoderError(Encoder::Failure{std::move(text)})); }
std::unexpected<EncoderError> ffmpeg(std::string step, int code) { return std::unexpected(EncoderError(FFmpegError{std::move(step), code})); }

// A time rescaled to nearest; none where it does not fit in 64 bits (FFmpeg answers INT64_MIN).
std::optional<std::int64_t> rescaled(std::int64_t value, AVRational from, AVRational to) {
  const std::int64_t result = av_rescale_q_rnd(value, from, to, AV_ROUND_NEAR_INF);
  if (result == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return result;
}

std::optional<std::int64_t> sum(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
  return result;
}

}  // namespace

struct LocalAirPlayAudioEncoder::State {
  struct Anchor {
    std::int64_t sample;
    std::int64_t pts;
  };

  ~State() {
    avcodec_free_context(&encoder);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_frame_free(&block);
    avcodec_free_context(&decoder);
    avcodec_parameters_free(&sourceParameters);
  }

  AVRational sourceTimeBase{};
  AVCodecParameters* sourceParameters = nullptr;
  AVCodecContext* decoder = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* resampler = nullptr;
  std::string resamplerKey;
  int resamplerRate = 0;
  AVCodecContext* encoder = nullptr;  // stands for the platform's AAC converter
  AVFrame* block = nullptr;           // one block of planar input to the encoder
  std::int64_t leadingFrames = 0;
  std::vector<float> samples;  // interleaved stereo waiting to be encoded
  std::optional<std::int64_t> origin;
  std::optional<std::int64_t> fallbackPTS;
  std::int64_t appendedFrames = 0;
  std::int64_t outputFrames = 0;
  std::optional<std::int64_t> lastOutputPTS;
  std::vector<Anchor> anchors;
  bool ending = false;
  bool finished = false;

  EncoderResult<void> openDecoder();
  EncoderResult<void> openEncoder();
  EncoderResult<void> receive(std::vector<Packet>& into);
  EncoderResult<void> prepareResampler(std::vector<Packet>& into);
  EncoderResult<void> append(const float* interleaved, std::int64_t frames, std::optional<std::int64_t> pts);
  EncoderResult<void> convert(std::vector<Packet>& into);
  EncoderResult<void> take(std::vector<Packet>& into);
  EncoderResult<void> drainResampler(std::vector<Packet>& into);
};

EncoderResult<void> Encoder::State::openDecoder() {
  const AVCodec* codec = avcodec_find_decoder(sourceParameters->codec_id);
  decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (decoder == nullptr) return failure("no source audio decoder");
  if (const int code = avcodec_parameters_to_context(decoder, sourceParameters); code < 0) {
    return ffmpeg("configure cast audio decoder", code);
  }
  decoder->pkt_timebase = sourceTimeBase;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "cons_noisegen", "1", 0);  // the AC-3 decoders' option; others ignore it
  const int opened = avcodec_open2(decoder, codec, &options);
  av_dict_free(&options);
  if (opened < 0) return ffmpeg("open cast audio decoder", opened);
  return {};
}

EncoderResult<void> Encoder::State::openEncoder() {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  encoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (encoder == nullptr) return failure("missing AAC encoder");
  encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  encoder->sample_rate = sampleRate;
  av_channel_layout_default(&encoder->ch_layout, 2);
  encoder->bit_rate = 192000;
  encoder->profile = FF_PROFILE_AAC_LOW;
  encoder->time_base = outputTimeBase;
  if (const int code = avcodec_open2(encoder, codec, nullptr); code < 0) return ffmpeg("create AAC encoder", code);
  leadingFrames = encoder->initial_padding;
  if (encoder->frame_size != blockFrames) return failure("invalid AAC packet capacity");
  block = av_frame_alloc();
  if (block == nullptr) return failure("audio allocation");
  return {};
}

EncoderResult<std::unique_ptr<Encoder>> Encoder::make(const AVStream& stream) {
  if (stream.time_base.num < 1 || stream.time_base.den < 1 || stream.codecpar == nullptr ||
      stream.codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    return failure("invalid audio stream");
  }
  auto state = std::make_unique<State>();
  state->sourceTimeBase = stream.time_base;
  state->sourceParameters = avcodec_parameters_alloc();
  AVCodecParameters* output = avcodec_parameters_alloc();
  state->frame = av_frame_alloc();
  auto freeOutput = [&] { avcodec_parameters_free(&output); };
  if (state->sourceParameters == nullptr || output == nullptr || state->frame == nullptr) {
    freeOutput();
    return failure("audio allocation");
  }
  if (const int code = avcodec_parameters_copy(state->sourceParameters, stream.codecpar); code < 0) {
    freeOutput();
    return ffmpeg("copy cast audio parameters", code);
  }
  for (auto step : {&State::openDecoder, &State::openEncoder}) {
    if (auto opened = ((*state).*step)(); !opened) {
      freeOutput();
      return std::unexpected(opened.error());
    }
  }
  output->codec_type = AVMEDIA_TYPE_AUDIO;
  output->codec_id = AV_CODEC_ID_AAC;
  output->profile = FF_PROFILE_AAC_LOW;
  output->format = AV_SAMPLE_FMT_FLTP;
  output->sample_rate = sampleRate;
  av_channel_layout_default(&output->ch_layout, 2);
  output->bit_rate = 192000;
  output->frame_size = blockFrames;
  output->initial_padding = static_cast<int>(state->leadingFrames);
  output->extradata = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
  if (output->extradata == nullptr) {
    freeOutput();
    return failure("AAC extradata allocation");
  }
  output->extradata[0] = 0x11;  // AAC-LC, 48 kHz, two channels
  output->extradata[1] = 0x90;
  output->extradata_size = 2;
  const std::int64_t leading = state->leadingFrames;
  return std::unique_ptr<Encoder>(new Encoder(std::move(state), output, leading));
}

Encoder::LocalAirPlayAudioEncoder(std::unique_ptr<State> state, AVCodecParameters* output, std::int64_t leading)
    : state_(std::move(state)), outputParameters_(output), leadingFrames_(leading) {}

Encoder::~LocalAirPlayAudioEncoder() {
  state_.reset();
  avcodec_parameters_free(&outputParameters_);
}

EncoderResult<std::vector<Packet>> Encoder::encode(const AVPacket& packet) {
  State& s = *state_;
  if (s.finished) return failure("encode after flush; reset first");
  if (!s.fallbackPTS && packet.pts != AV_NOPTS_VALUE) {
    s.fallbackPTS = rescaled(packet.pts, s.sourceTimeBase, outputTimeBase);
    if (!s.fallbackPTS) return failure("invalid audio timestamp");
  }
  std::vector<Packet> produced;
  int sent = avcodec_send_packet(s.decoder, &packet);
  if (sent == AVERROR(EAGAIN)) {
    if (auto received = s.receive(produced); !received) return std::unexpected(received.error());
    sent = avcodec_send_packet(s.decoder, &packet);
  }
  if (sent < 0) return ffmpeg("send cast audio packet", sent);
  if (auto received = s.receive(produced); !received) return std::unexpected(received.error());
  return produced;
}

EncoderResult<std::vector<Packet>> Encoder::flush() {
  State& s = *state_;
  if (s.finished || s.decoder == nullptr) return std::vector<Packet>();
  std::vector<Packet> produced;
  int sent = avcodec_send_packet(s.decoder, nullptr);
  if (sent == AVERROR(EAGAIN)) {
    if (auto received = s.receive(produced); !received) return std::unexpected(received.error());
    sent = avcodec_send_packet(s.decoder, nullptr);
  }
  if (sent < 0 && sent != AVERROR_EOF) return ffmpeg("flush cast audio decoder", sent);
  if (auto received = s.receive(produced); !received) return std::unexpected(received.error());
  if (auto drained = s.drainResampler(produced); !drained) return std::unexpected(drained.error());
  s.ending = true;
  if (s.origin) {
    if (auto converted = s.convert(produced); !converted) return std::unexpected(converted.error());
  }
  s.finished = true;
  return produced;
}

EncoderResult<void> Encoder::State::receive(std::vector<Packet>& into) {
  for (;;) {
    const int got = avcodec_receive_frame(decoder, frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
    if (got < 0) return ffmpeg("receive cast audio frame", got);
    if (auto prepared = prepareResampler(into); !prepared) {
      av_frame_unref(frame);
      return prepared;
    }
    std::optional<std::int64_t> pts;
    const std::int64_t time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    const std::int64_t delay = swr_get_delay(resampler, resamplerRate);
    if (time != AV_NOPTS_VALUE) {
      const auto at = rescaled(time, sourceTimeBase, outputTimeBase);
      const auto lag = rescaled(delay, {1, resamplerRate}, outputTimeBase);
      pts = at && lag ? sum(*at, -*lag) : std::nullopt;
      if (!pts) {
        av_frame_unref(frame);
        return failure("invalid audio timestamp");
      }
    }
    const std::int64_t room =
        std::max<std::int64_t>(1, av_rescale_rnd(delay + frame->nb_samples, sampleRate, resamplerRate, AV_ROUND_UP));
    std::vector<float> converted(static_cast<std::size_t>(room) * 2);
    auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
    const int frames = swr_convert(resampler, &out, static_cast<int>(room), const_cast<const std::uint8_t**>(frame->extended_data),
                                   frame->nb_samples);
    av_frame_unref(frame);
    if (frames < 0) return ffmpeg("resample cast audio", frames);
    if (auto appended = append(converted.data(), frames, pts); !appended) return appended;
    if (samples.size() >= 2 * blockFrames) {
      if (auto encoded = convert(into); !encoded) return encoded;
    }
  }
}

EncoderResult<void> Encoder::State::prepareResampler(std::vector<Packet>& into) {
  if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) return failure("invalid decoded audio format");
  AVChannelLayout layout{};
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    if (const int code = av_channel_layout_copy(&layout, &frame->ch_layout); code < 0) {
      return ffmpeg("copy source channel layout", code);
    }
  } else {
    av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
  }
  char description[256] = {};
  av_channel_layout_describe(&layout, description, sizeof description);
  const std::string key = std::to_string(frame->sample_rate) + "/" + std::to_string(frame->format) + "/" + description;
  if (key == resamplerKey) {
    av_channel_layout_uninit(&layout);
    return {};
  }
  if (auto drained = drainResampler(into); !drained) {
    av_channel_layout_uninit(&layout);
    return drained;
  }
  swr_free(&resampler);
  AVChannelLayout stereo{};
  av_channel_layout_default(&stereo, 2);
  const int configured = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLT, sampleRate, &layout,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (configured < 0) return ffmpeg("configure cast resampler", configured);
  if (const int code = swr_init(resampler); code < 0) return ffmpeg("initialize cast resampler", code);
  resamplerKey = key;
  resamplerRate = frame->sample_rate;
  return {};
}

EncoderResult<void> Encoder::State::drainResampler(std::vector<Packet>& into) {
  while (resampler != nullptr) {
    const std::int64_t delay = swr_get_delay(resampler, resamplerRate);
    const std::int64_t room = std::max<std::int64_t>(blockFrames, av_rescale_rnd(delay, sampleRate, resamplerRate, AV_ROUND_UP));
    std::vector<float> converted(static_cast<std::size_t>(room) * 2);
    auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
    const int frames = swr_convert(resampler, &out, static_cast<int>(room), nullptr, 0);
    if (frames < 0) return ffmpeg("drain cast resampler", frames);
    if (frames == 0) return {};
    if (auto appended = append(converted.data(), frames, std::nullopt); !appended) return appended;
    if (samples.size() >= 2 * blockFrames) {
      if (auto encoded = convert(into); !encoded) return encoded;
    }
  }
  return {};
}

EncoderResult<void> Encoder::State::append(const float* interleaved, std::int64_t frames, std::optional<std::int64_t> pts) {
  if (!origin) {
    const std::int64_t t = pts.value_or(fallbackPTS.value_or(0));
    // Rounded down to the 1024-frame grid, so that the first real sample lands at its own time.
    const std::int64_t start = t - (((t % blockFrames) + blockFrames) % blockFrames);
    origin = start;
    anchors.push_back({0, start});
    appendedFrames = t - start;
    samples.assign(static_cast<std::size_t>(appendedFrames) * 2, 0.0f);
  } else if (pts) {
    const Anchor& last = anchors.back();
    const auto expected = sum(last.pts, appendedFrames - last.sample);
    if (!expected) return failure("invalid audio timestamp");
    if (*pts > *expected + anchorTolerance || *pts < *expected - anchorTolerance) anchors.push_back({appendedFrames, *pts});
  }
  samples.insert(samples.end(), interleaved, interleaved + frames * 2);
  appendedFrames += frames;
  return {};
}

// Hands whole blocks (and at the end the rest) to the encoder and stamps what comes out.
EncoderResult<void> Encoder::State::convert(std::vector<Packet>& into) {
  std::size_t offset = 0;
  for (;;) {
    const std::size_t waiting = (samples.size() - offset) / 2;
    const std::size_t frames = ending ? std::min<std::size_t>(waiting, blockFrames) : (waiting >= blockFrames ? blockFrames : 0);
    if (frames == 0) break;
    av_frame_unref(block);
    block->nb_samples = static_cast<int>(frames);
    block->format = AV_SAMPLE_FMT_FLTP;
    block->sample_rate = sampleRate;
    av_channel_layout_default(&block->ch_layout, 2);
    if (const int code = av_frame_get_buffer(block, 0); code < 0) return ffmpeg("allocate AAC input", code);
    auto* left = reinterpret_cast<float*>(block->extended_data[0]);
    auto* right = reinterpret_cast<float*>(block->extended_data[1]);
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = samples[offset + 2 * i];
      right[i] = samples[offset + 2 * i + 1];
    }
    offset += 2 * frames;
    if (const int code = avcodec_send_frame(encoder, block); code < 0) return ffmpeg("encode AAC packet", code);
    if (auto taken = take(into); !taken) return taken;
  }
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(offset));
  if (ending) {
    const int code = avcodec_send_frame(encoder, nullptr);  // empties the encoder's look-ahead
    if (code < 0 && code != AVERROR_EOF) return ffmpeg("encode AAC packet", code);
    if (auto taken = take(into); !taken) return taken;
  }
  return {};
}

EncoderResult<void> Encoder::State::take(std::vector<Packet>& into) {
  for (;;) {
    Packet packet(av_packet_alloc());
    if (!packet) return failure("invalid AAC output packet");
    const int got = avcodec_receive_packet(encoder, packet.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
    if (got < 0) return ffmpeg("encode AAC packet", got);
    if (packet->size <= 0) continue;
    if (static_cast<std::size_t>(packet->size) > maximumPacketSize) return failure("invalid AAC output packet");

    const std::int64_t position = outputFrames - leadingFrames;  // negative for the priming packets
    auto anchor = anchors.front();
    for (const auto& each : anchors) {
      if (each.sample <= position) anchor = each;
    }
    const auto time = sum(anchor.pts, position - anchor.sample);
    const auto grid = time ? sum(*time, leadingFrames) : std::nullopt;
    if (!grid) return failure("invalid audio timestamp");
    const std::int64_t remainder = ((*grid % blockFrames) + blockFrames) % blockFrames;
    std::int64_t pts = remainder < blockFrames / 2 ? *time - remainder : *time + (blockFrames - remainder);
    if (lastOutputPTS) pts = std::max(pts, *lastOutputPTS + blockFrames);
    packet->pts = pts;
    packet->dts = pts;
    packet->duration = blockFrames;
    packet->time_base = outputTimeBase;
    packet->flags |= AV_PKT_FLAG_KEY;
    lastOutputPTS = pts;
    outputFrames += blockFrames;
    into.push_back(std::move(packet));
  }
}

}  // namespace tamsel::player
