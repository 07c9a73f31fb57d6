#include "platform/audio_file/media_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/audio_file/descriptor_io.h"
#include "platform/audio_file/media_probe_limits.h"
#include "platform/os/unique_fd.h"

namespace tamsel::platform {
namespace {

constexpr int kRate = 16000;
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;
constexpr int kReadBufferSize = 64 * 1024;
// Demuxers that open further files or URLs named inside the one they are given.
constexpr std::array<std::string_view, 8> kRefusedDemuxers{"hls", "concat", "image2", "dash", "imf",
                                                           "webm_dash_manifest", "sdp", "rtsp"};

std::string avText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

MediaDecodeError failure(MediaDecodeError::Kind kind, std::string reason) { return {kind, std::move(reason)}; }

int readDescriptor(void* opaque, std::uint8_t* buffer, int size) {
  const ssize_t got = ::read(*static_cast<int*>(opaque), buffer, static_cast<std::size_t>(size));
  if (got < 0) return AVERROR(errno);
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

// Any input beyond the descriptor (a playlist's segment, an external reference) is refused.
int refuseOtherInputs(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct Decoding {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // What the resampler is set up for: it reads every frame by this layout, format and rate.
  AVChannelLayout inputLayout{};
  int inputFormat = AV_SAMPLE_FMT_NONE;
  int inputRate = 0;
  ~Decoding() {
    av_channel_layout_uninit(&inputLayout);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);  // does not free a custom io
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

}  // namespace

std::expected<std::int64_t, MediaDecodeError> decodeMono16k(
    const std::string& path, const std::function<std::expected<void, std::string>(std::span<const float>)>& sink) {
  using Kind = MediaDecodeError::Kind;
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(failure(Kind::unreadable, std::strerror(errno)));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(failure(Kind::unreadable, std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(failure(Kind::unreadable, "not a regular file"));
  int fd = file.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  Decoding d;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
  d.io = avio_alloc_context(buffer, kReadBufferSize, 0, &fd, readDescriptor, nullptr, seekDescriptor);
  d.format = avformat_alloc_context();
  if (!d.io || !d.format) return std::unexpected(failure(Kind::readerFailed, "out of memory"));
  media_limits::limitFormat(*d.format);
  d.format->pb = d.io;
  d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  d.format->io_open = refuseOtherInputs;
  // The format is named before any demuxer runs, so that one reading other inputs never starts.
  const AVInputFormat* probed = nullptr;
  int status = av_probe_input_buffer2(d.io, &probed, path.c_str(), nullptr, 0, 0);
  if (status < 0 || !probed) return std::unexpected(failure(Kind::unreadable, avText(status < 0 ? status : AVERROR_INVALIDDATA)));
  const std::string_view demuxer = probed->name;
  for (const auto refused : kRefusedDemuxers) {
    if (demuxer == refused) {
      return std::unexpected(failure(Kind::readerFailed, "the " + std::string(demuxer) + " format reads other files"));
    }
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  status = avformat_open_input(&d.format, path.c_str(), probed, &options);
  av_dict_free(&options);
  if (status < 0) return std::unexpected(failure(Kind::unreadable, avText(status)));
  if ((status = media_limits::findStreamInfo(*d.format)) < 0) {
    return std::unexpected(failure(Kind::unreadable, avText(status)));
  }
  const AVCodec* decoder = nullptr;
  const int track = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (track == AVERROR_STREAM_NOT_FOUND) return std::unexpected(failure(Kind::noAudio, "no audio track"));
  if (track < 0 || !decoder) return std::unexpected(failure(Kind::readerFailed, avText(track < 0 ? track : AVERROR_DECODER_NOT_FOUND)));
  d.codec = avcodec_alloc_context3(decoder);
  if (!d.codec) return std::unexpected(failure(Kind::readerFailed, "out of memory"));
  media_limits::limitDecoder(*d.codec);
  if ((status = avcodec_parameters_to_context(d.codec, d.format->streams[track]->codecpar)) < 0 ||
      (status = avcodec_open2(d.codec, decoder, nullptr)) < 0) {
    return std::unexpected(failure(Kind::readerFailed, avText(status)));
  }
  // Sets the resampler up for frames of this layout, format and rate (a layout of unnamed channels
  // gets the usual one of its count, so that the mix-down knows what to mix).
  auto configure = [&](const AVChannelLayout& layout, int format, int rate) -> std::expected<void, MediaDecodeError> {
    // A header can claim any rate; the resampler's set-up grows with the ratio (seconds for a few
    // samples at hundreds of MHz), and no recording is made above 768 kHz. Nor below 1 kHz: there each
    // sample would become 16 or more, and a file of a few bytes claiming 1 Hz hours of audio.
    if (rate < kLowestRate || rate > kHighestRate) {
      return std::unexpected(failure(Kind::readerFailed, "a sample rate of " + std::to_string(rate) + " Hz is not supported"));
    }
    if (layout.nb_channels <= 0 || format < 0 || format >= AV_SAMPLE_FMT_NB) {
      return std::unexpected(failure(Kind::readerFailed, "audio without channels or a sample format"));
    }
    av_channel_layout_uninit(&d.inputLayout);
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&d.inputLayout, layout.nb_channels);
    } else if (av_channel_layout_copy(&d.inputLayout, &layout) < 0) {
      return std::unexpected(failure(Kind::readerFailed, "out of memory"));
    }
    d.inputFormat = format;
    d.inputRate = rate;
    swr_free(&d.resampler);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int set = swr_alloc_set_opts2(&d.resampler, &mono, AV_SAMPLE_FMT_FLT, kRate, &d.inputLayout,
                                  static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    if (set >= 0) set = swr_init(d.resampler);
    if (set < 0) return std::unexpected(failure(Kind::readerFailed, avText(set)));
    return {};
  };
  if (auto configured = configure(d.codec->ch_layout, d.codec->sample_fmt, d.codec->sample_rate); !configured) {
    return std::unexpected(configured.error());
  }

  std::int64_t total = 0;
  std::vector<float> converted;
  // Converts one decoded frame (or, with none, drains the resampler) and hands the samples on.
  auto convert = [&](const AVFrame* input) -> std::expected<void, MediaDecodeError> {
    const int inputSamples = input ? input->nb_samples : 0;
    const int room = swr_get_out_samples(d.resampler, inputSamples);
    if (room <= 0) return {};
    converted.resize(static_cast<std::size_t>(room));
    auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
    const int got = swr_convert(d.resampler, &out, room, input ? const_cast<const std::uint8_t**>(input->extended_data) : nullptr,
                                inputSamples);
    if (got < 0) return std::unexpected(failure(Kind::readerFailed, avText(got)));
    if (got == 0) return {};
    // A damaged stream can decode to NaN or ±∞ (a float codec's garbage), which the resampler spreads
    // to its neighbours: those go on as silence, so that no model downstream reads them.
    for (float& sample : std::span(converted).first(static_cast<std::size_t>(got)))
      if (!std::isfinite(sample)) sample = 0.0f;
    if (auto taken = sink(std::span<const float>(converted.data(), static_cast<std::size_t>(got))); !taken) {
      return std::unexpected(failure(Kind::readerFailed, taken.error()));
    }
    total += got;
    return {};
  };
  // A stream may change its channels, format or rate between frames (MPEG audio files joined end to
  // end, a recorded broadcast): the resampler hands out what it holds of the old set-up, then is set
  // up anew, since it would read the frame by the old one (a missing channel's plane is null).
  auto emit = [&](const AVFrame* input) -> std::expected<void, MediaDecodeError> {
    AVChannelLayout layout{};
    if (input->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&layout, input->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&layout, &input->ch_layout) < 0) {
      return std::unexpected(failure(Kind::readerFailed, "out of memory"));
    }
    const bool same = av_channel_layout_compare(&layout, &d.inputLayout) == 0 && input->format == d.inputFormat &&
                      input->sample_rate == d.inputRate;
    av_channel_layout_uninit(&layout);
    if (!same) {
      if (auto drained = convert(nullptr); !drained) return drained;
      if (auto configured = configure(input->ch_layout, input->format, input->sample_rate); !configured) return configured;
    }
    return convert(input);
  };
  auto receive = [&]() -> std::expected<void, MediaDecodeError> {
    while (true) {
      const int got = avcodec_receive_frame(d.codec, d.frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got < 0) return std::unexpected(failure(Kind::readerFailed, avText(got)));
      auto emitted = emit(d.frame);
      av_frame_unref(d.frame);
      if (!emitted) return emitted;
    }
  };
  while ((status = av_read_frame(d.format, d.packet)) >= 0) {
    if (d.packet->stream_index == track) {
      status = avcodec_send_packet(d.codec, d.packet);
      av_packet_unref(d.packet);
      if (status < 0 && status != AVERROR_INVALIDDATA) return std::unexpected(failure(Kind::readerFailed, avText(status)));
      if (auto received = receive(); !received) return std::unexpected(received.error());
    } else {
      av_packet_unref(d.packet);
    }
  }
  if (status != AVERROR_EOF) return std::unexpected(failure(Kind::readerFailed, avText(status)));
  avcodec_send_packet(d.codec, nullptr);
  if (auto received = receive(); !received) return std::unexpected(received.error());
  if (auto drained = convert(nullptr); !drained) return std::unexpected(drained.error());
  return total;
}

}  // namespace tamsel::platform
