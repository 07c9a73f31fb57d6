#include "platform/audio_file/opus_mp4.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include "platform/audio_file/audio_file.h"
#include "platform/audio_file/descriptor_io.h"
#include "platform/base/file_move.h"

namespace tamsel::platform {

namespace {

std::string ffmpegMessage(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The FFmpeg objects of one encoding, released in the right order whatever step failed.
struct Encoding {
  AVFormatContext* container = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool customOutput = false;  // container->pb is ours (a descriptor's), not a file FFmpeg opened
  ~Encoding() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (container != nullptr) {
      if (container->pb != nullptr && customOutput) {
        av_freep(&container->pb->buffer);
        avio_context_free(&container->pb);
      } else if (container->pb != nullptr) {
        avio_closep(&container->pb);
      }
      avformat_free_context(container);
    }
  }
};

using Failure = std::unexpected<AudioFileError>;

// One encoding into whatever `openOutput` gives the muxer (its AVIOContext); `finishOutput` then
// completes it. `muxerName` only tells the muxer what it writes to.
std::expected<void, AudioFileError> encode(const std::filesystem::path& path, const char* muxerName,
                                           std::span<const float> samples, OpusSettings settings,
                                           const std::function<int(Encoding&)>& openOutput,
                                           const std::function<int(Encoding&)>& finishOutput) {
  auto fail = [&](std::string step, int code) { return Failure(AudioFileError{std::move(step), path, ffmpegMessage(code)}); };
  Encoding e;
  int status = avformat_alloc_output_context2(&e.container, nullptr, "mp4", muxerName);
  if (status < 0) return fail("encode Opus: open the MP4 muxer", status);
  const AVCodec* encoder = avcodec_find_encoder_by_name("libopus");
  if (encoder == nullptr) return fail("encode Opus: find the libopus encoder", AVERROR_ENCODER_NOT_FOUND);
  AVStream* stream = avformat_new_stream(e.container, nullptr);
  e.codec = avcodec_alloc_context3(encoder);
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (stream == nullptr || e.codec == nullptr || e.frame == nullptr || e.packet == nullptr) {
    return fail("encode Opus: allocate", AVERROR(ENOMEM));
  }
  e.codec->sample_fmt = AV_SAMPLE_FMT_FLT;
  e.codec->sample_rate = settings.sampleRate;
  e.codec->bit_rate = settings.bitRate;
  e.codec->time_base = AVRational{1, settings.sampleRate};
  av_channel_layout_default(&e.codec->ch_layout, 1);
  if (e.container->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((status = avcodec_open2(e.codec, encoder, nullptr)) < 0) return fail("encode Opus: open the encoder", status);
  if ((status = avcodec_parameters_from_context(stream->codecpar, e.codec)) < 0) return fail("encode Opus: stream", status);
  stream->time_base = e.codec->time_base;
  if ((status = openOutput(e)) < 0) return fail("encode Opus: create", status);
  if ((status = avformat_write_header(e.container, nullptr)) < 0) return fail("encode Opus: write the header", status);

  auto drainPackets = [&]() -> int {
    for (;;) {
      int got = avcodec_receive_packet(e.codec, e.packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
      if (got < 0) return got;
      av_packet_rescale_ts(e.packet, e.codec->time_base, stream->time_base);
      e.packet->stream_index = stream->index;
      if ((got = av_interleaved_write_frame(e.container, e.packet)) < 0) return got;
    }
  };
  const int frameSize = e.codec->frame_size > 0 ? e.codec->frame_size : settings.sampleRate / 50;
  const bool smallLast = (encoder->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
  for (std::size_t at = 0; at < samples.size(); at += static_cast<std::size_t>(frameSize)) {
    const auto count = std::min(samples.size() - at, static_cast<std::size_t>(frameSize));
    av_frame_unref(e.frame);
    e.frame->format = AV_SAMPLE_FMT_FLT;
    e.frame->sample_rate = settings.sampleRate;
    av_channel_layout_default(&e.frame->ch_layout, 1);
    e.frame->nb_samples = smallLast ? static_cast<int>(count) : frameSize;
    if ((status = av_frame_get_buffer(e.frame, 0)) < 0) return fail("encode Opus: frame", status);
    auto* out = reinterpret_cast<float*>(e.frame->data[0]);
    std::copy_n(samples.data() + at, count, out);
    std::fill(out + count, out + e.frame->nb_samples, 0.0f);
    e.frame->pts = static_cast<std::int64_t>(at);
    if ((status = avcodec_send_frame(e.codec, e.frame)) < 0) return fail("encode Opus: encode", status);
    if ((status = drainPackets()) < 0) return fail("encode Opus: write", status);
  }
  if ((status = avcodec_send_frame(e.codec, nullptr)) < 0) return fail("encode Opus: flush", status);
  if ((status = drainPackets()) < 0) return fail("encode Opus: write", status);
  if ((status = av_write_trailer(e.container)) < 0) return fail("encode Opus: write the trailer", status);
  if ((status = finishOutput(e)) < 0) return fail("encode Opus: close", status);
  return {};
}

// The muxer's output on a descriptor: writes and seeks go straight to the file.
int writeToDescriptor(void* opaque, std::uint8_t* bytes, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (int done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, bytes + done, static_cast<std::size_t>(size - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return AVERROR(wrote < 0 ? errno : EIO);
    done += static_cast<int>(wrote);
  }
  return size;
}

}  // namespace

std::expected<void, AudioFileError> writeOpusMP4(const std::filesystem::path& path, std::span<const float> samples,
                                                 OpusSettings settings) {
  const auto temporary = temporaryPathBeside(path);
  auto encoded = encode(
      path, temporary.c_str(), samples, settings,
      [&](Encoding& e) { return avio_open(&e.container->pb, temporary.c_str(), AVIO_FLAG_WRITE); },
      [](Encoding& e) { return avio_closep(&e.container->pb); });
  if (encoded) encoded = commitTemporaryFile(temporary, path);
  if (!encoded) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return encoded;
}

std::expected<void, AudioFileError> writeOpusMP4(int fd, const std::filesystem::path& name,
                                                 std::span<const float> samples, OpusSettings settings) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return Failure(AudioFileError{"encode Opus: create", name, std::strerror(errno)});
  int descriptor = fd;
  constexpr int bufferSize = 64 * 1024;
  return encode(
      name, name.c_str(), samples, settings,
      [&](Encoding& e) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        if (buffer == nullptr) return AVERROR(ENOMEM);
        e.container->pb = avio_alloc_context(buffer, bufferSize, 1, &descriptor, nullptr, writeToDescriptor, seekDescriptor);
        if (e.container->pb == nullptr) {
          av_free(buffer);
          return AVERROR(ENOMEM);
        }
        e.customOutput = true;
        e.container->flags |= AVFMT_FLAG_CUSTOM_IO;
        return 0;
      },
      [](Encoding& e) {
        avio_flush(e.container->pb);
        return e.container->pb->error;
      });
}

}  // namespace tamsel::platform
