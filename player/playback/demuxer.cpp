#include "player/playback/demuxer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/audio_file/media_probe_limits.h"
#include "player/playback/ffmpeg_compat.h"
#include "player/playback/ffmpeg_log.h"
#include "player/playback/playlist_url.h"
#include "player/playback/stream_description.h"
#include "player/playback/stream_parameters.h"

namespace tamsel::player {

namespace demuxer_detail {

// The opaque pointer of one custom I/O context: the source it reads, whom reads are charged to, the
// position of the next read and the source's last failure.
struct AVIOBridge {
  std::shared_ptr<ByteSource> source;
  ByteReader reader = ByteReader::other;
  ReaderTaggedSource* tagged = nullptr;
  std::int64_t position = 0;
  std::optional<ByteSourceError> error;

  AVIOBridge(std::shared_ptr<ByteSource> read, ByteReader by)
      : source(std::move(read)), reader(by), tagged(dynamic_cast<ReaderTaggedSource*>(source.get())) {}
};

}  // namespace demuxer_detail

namespace {

using demuxer_detail::AVIOBridge;
constexpr int kBufferBytes = 65536;

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* bridge = static_cast<AVIOBridge*>(opaque);
  const std::span<std::byte> into(reinterpret_cast<std::byte*>(buffer), size > 0 ? static_cast<std::size_t>(size) : 0);
  const auto got = bridge->tagged != nullptr ? bridge->tagged->read(bridge->position, into, bridge->reader)
                                             : bridge->source->read(bridge->position, into);
  if (!got) {
    bridge->error = got.error();
    return AVERROR(EIO);
  }
  if (*got == 0) return AVERROR_EOF;
  const auto count = static_cast<std::int64_t>(std::min(*got, into.size()));
  if (bridge->position > std::numeric_limits<std::int64_t>::max() - count) return AVERROR(EIO);
  bridge->position += count;
  return static_cast<int>(count);
}

// No bounds are checked beyond keeping the position a valid source offset: a position past the end
// makes the next read report the end.
std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence) {
  auto* bridge = static_cast<AVIOBridge*>(opaque);
  const auto size = bridge->source->size();
  std::int64_t target = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR:
      if (__builtin_add_overflow(bridge->position, offset, &target)) return AVERROR(EINVAL);
      break;
    case SEEK_END:
      if (!size) return AVERROR(ENOSYS);
      if (__builtin_add_overflow(*size, offset, &target)) return AVERROR(EINVAL);
      break;
    case AVSEEK_SIZE: return size ? *size : AVERROR(ENOSYS);
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  bridge->position = target;
  return target;
}

AVIOContext* makeContext(AVIOBridge* bridge) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (buffer == nullptr) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 0, bridge, readPacket, nullptr, seekPacket);
  if (io == nullptr) av_free(buffer);
  return io;
}

void freeContext(AVIOContext*& io) {
  if (io == nullptr) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

int nestedOpen(AVFormatContext* format, AVIOContext** out, const char* url, int, AVDictionary**) {
  if (format == nullptr || out == nullptr || url == nullptr || format->opaque == nullptr) return AVERROR(EINVAL);
  auto* opener = static_cast<PlaylistOpener*>(format->opaque);
  auto opened = opener->opener()(playlist_url::undress(url));
  if (!opened || !*opened) return AVERROR(EIO);
  auto bridge = std::make_unique<AVIOBridge>(std::move(*opened), opener->reader());
  AVIOContext* io = makeContext(bridge.get());
  if (io == nullptr) return AVERROR(ENOMEM);
  bridge.release();
  *out = io;
  return 0;
}

// A title that is not a PlaylistOpener opens nothing further: a playlist-like file probed from a
// local title or memory would otherwise have FFmpeg open the files and URLs it names itself.
int refuseNested(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

int nestedClose(AVFormatContext*, AVIOContext* io) {
  if (io == nullptr) return 0;
  delete static_cast<AVIOBridge*>(io->opaque);
  freeContext(io);
  return 0;
}

const AVStream* streamAt(const AVFormatContext* format, int index) {
  if (format == nullptr || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) return nullptr;
  return format->streams[index];
}

AVMediaType mediaType(StreamInfo::Kind kind) {
  switch (kind) {
    case StreamInfo::Kind::video: return AVMEDIA_TYPE_VIDEO;
    case StreamInfo::Kind::audio: return AVMEDIA_TYPE_AUDIO;
    case StreamInfo::Kind::subtitle: return AVMEDIA_TYPE_SUBTITLE;
    case StreamInfo::Kind::other: return AVMEDIA_TYPE_UNKNOWN;
  }
  return AVMEDIA_TYPE_UNKNOWN;
}

}  // namespace

std::string secondsText(double seconds) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds).ptr;
  std::string text(buffer, end);
  if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::expected<std::shared_ptr<PlaylistOpener>, ByteSourceError> PlaylistOpener::make(std::string url, Opener opener) {
  auto top = opener(url);
  if (!top) return std::unexpected(top.error());
  return std::shared_ptr<PlaylistOpener>(new PlaylistOpener(std::move(url), std::move(opener), std::move(*top)));
}

std::expected<std::unique_ptr<Demuxer>, MediaFailure> Demuxer::openPlaylist(std::string url,
                                                                            PlaylistOpener::Opener opener) {
  auto playlist = PlaylistOpener::make(std::move(url), std::move(opener));
  if (!playlist) return std::unexpected(playlist.error());
  return open(std::move(*playlist), ByteReader::other);
}

std::expected<std::unique_ptr<Demuxer>, MediaFailure> Demuxer::open(std::shared_ptr<ByteSource> source,
                                                                    ByteReader reader) {
  FFmpegLog::install();
  std::unique_ptr<Demuxer> demuxer(new Demuxer());
  demuxer->source_ = source;
  demuxer->bridge_ = std::make_unique<AVIOBridge>(source, reader);
  const std::string name = source->name();
  const FFmpegError outOfMemory{"avio_alloc_context", AVERROR(ENOMEM)};
  demuxer->io_ = makeContext(demuxer->bridge_.get());
  if (demuxer->io_ == nullptr) return std::unexpected(outOfMemory);
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return std::unexpected(outOfMemory);
  platform::media_limits::limitFormat(*format);
  format->pb = demuxer->io_;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;

  int opened = 0;
  if (auto* playlist = dynamic_cast<PlaylistOpener*>(source.get())) {
    playlist->setReader(reader);
    format->opaque = playlist;
    format->io_open = nestedOpen;
    format->io_close2 = nestedClose;
    const std::string url = playlist_url::dress(playlist->url());
    AVDictionary* options = nullptr;
    av_dict_set(&options, "allowed_extensions", "ALL", 0);
    av_dict_set(&options, "extension_picky", "0", 0);  // later FFmpeg's; this one ignores it
    opened = avformat_open_input(&format, url.c_str(), av_find_input_format("hls"), &options);
    av_dict_free(&options);
  } else {
    format->io_open = refuseNested;
    opened = avformat_open_input(&format, nullptr, nullptr, nullptr);
  }
  if (opened < 0) {  // the format context is freed by the failed open
    if (auto error = demuxer->storedError()) return std::unexpected(*error);
    return std::unexpected(FFmpegError{"avformat_open_input " + name, opened});
  }
  demuxer->format_ = format;
  if (const int found = platform::media_limits::findStreamInfo(*format); found < 0)
    return std::unexpected(FFmpegError{"avformat_find_stream_info " + name, found});

  if (format->iformat != nullptr && format->iformat->name != nullptr) demuxer->formatName_ = format->iformat->name;
  if (format->iformat != nullptr && format->iformat->long_name != nullptr)
    demuxer->formatLongName_ = format->iformat->long_name;
  if (format->bit_rate > 0) demuxer->bitRate_ = format->bit_rate;
  demuxer->startTime_ = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
  if (format->duration > 0) demuxer->duration_ = static_cast<double>(format->duration) / 1e6;
  for (unsigned i = 0; i < format->nb_streams; ++i) demuxer->streams_.push_back(describeStream(*format->streams[i]));
  for (unsigned i = 0; i < format->nb_chapters; ++i) {
    const AVChapter* chapter = format->chapters[i];
    if (chapter == nullptr) continue;
    Chapter entry;
    const AVRational base = chapter->time_base;
    if (base.num >= 1 && base.den >= 1) {
      const double start = static_cast<double>(chapter->start) * base.num / base.den -
                           static_cast<double>(demuxer->startTime_) / 1e6;
      entry.start = start > 0 ? start : 0;
    }
    if (const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        title != nullptr && title->value != nullptr && title->value[0] != '\0')
      entry.title = title->value;
    demuxer->chapters_.push_back(std::move(entry));
  }
  std::ranges::stable_sort(demuxer->chapters_, {}, &Chapter::start);
  return demuxer;
}

Demuxer::~Demuxer() {
  if (format_ != nullptr) avformat_close_input(&format_);
  freeContext(io_);
}

std::optional<ByteSourceError> Demuxer::storedError() const { return bridge_->error; }

std::expected<std::shared_ptr<const StreamParameters>, MediaFailure> Demuxer::parameters(int stream) const {
  return StreamParameters::make(*this, stream);
}

std::optional<int> Demuxer::bestStream(StreamInfo::Kind kind) const {
  const int index = av_find_best_stream(format_, mediaType(kind), -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  return index;
}

void Demuxer::only(const std::set<int>& indices) {
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    format_->streams[i]->discard = indices.contains(static_cast<int>(i)) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

std::expected<bool, MediaFailure> Demuxer::read(AVPacket* packet) {
  int result = 0;
  // Packets that stream-info probing buffered come back whatever the discard level: drop those of
  // streams left out. A container without a header (an MPEG program stream) adds a stream when its
  // first packet comes: one that came after the open is not in streams(), and its packets go too.
  while ((result = av_read_frame(format_, packet)) >= 0) {
    if (static_cast<std::size_t>(packet->stream_index) < streams_.size() &&
        format_->streams[packet->stream_index]->discard != AVDISCARD_ALL)
      return true;
    av_packet_unref(packet);
  }
  if (auto error = storedError()) return std::unexpected(*error);
  if (result == AVERROR_EOF) return false;
  return std::unexpected(FFmpegError{"av_read_frame " + source_->name(), result});
}

std::expected<void, MediaFailure> Demuxer::seek(double seconds) {
  int stream = -1;
  for (const StreamInfo& info : streams_) {
    if (info.kind != StreamInfo::Kind::video) continue;
    if ((format_->streams[info.index]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
    stream = info.index;
    break;
  }
  if (stream < 0) stream = bestStream(StreamInfo::Kind::audio).value_or(0);
  return seek(seconds, stream);
}

std::expected<void, MediaFailure> Demuxer::seek(double seconds, int stream) {
  bridge_->error.reset();
  // A failed read leaves its code on the I/O context, which would fail every later read: a seek
  // after the source recovers must read again.
  io_->error = 0;
  io_->eof_reached = 0;
  const std::string call = "av_seek_frame " + source_->name() + " " + secondsText(seconds) + " s";
  const auto target = timestamp(seconds, stream);
  if (!target) return std::unexpected(FFmpegError{call, AVERROR(EINVAL)});
  const int result = av_seek_frame(format_, stream, *target, AVSEEK_FLAG_BACKWARD);
  if (result < 0) return std::unexpected(FFmpegError{call, result});
  return {};
}

std::optional<double> Demuxer::seconds(std::int64_t timestamp, int stream) const {
  const AVStream* found = streamAt(format_, stream);
  if (found == nullptr || timestamp == AV_NOPTS_VALUE) return std::nullopt;
  const AVRational base = found->time_base;
  if (base.num < 1 || base.den < 1) return std::nullopt;
  return static_cast<double>(timestamp) * base.num / base.den - static_cast<double>(startTime_) / 1e6;
}

std::optional<std::int64_t> Demuxer::timestamp(double seconds, int stream) const {
  const AVStream* found = streamAt(format_, stream);
  if (found == nullptr) return std::nullopt;
  const AVRational base = found->time_base;
  if (base.num < 1 || base.den < 1) return std::nullopt;
  // Multiplying by den before dividing by num keeps whole results exact (10 s at 1/1000 is 10000).
  const double value = std::floor((seconds + static_cast<double>(startTime_) / 1e6) * base.den / base.num);
  // 2^63 is exactly representable; everything below it converts without overflow.
  constexpr double limit = 9223372036854775808.0;
  if (!std::isfinite(value) || value < -limit || value >= limit) return std::nullopt;
  const auto result = static_cast<std::int64_t>(value);
  if (result == AV_NOPTS_VALUE) return std::nullopt;
  return result;
}

}  // namespace tamsel::player
