#include "platform/cast/fragment_reader.h"

#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/audio_file/media_probe_limits.h"

namespace tamsel::platform::cast {

namespace {

constexpr int bufferSize = 64 << 10;

std::string averrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

struct FragmentReader::Source {
  std::vector<std::string> urls;
  std::size_t next = 0;
  AVIOContext* current = nullptr;
  AVIOInterruptCB interrupt{};
  Record record;
  AVIOContext* io = nullptr;  // the stream of them all, which the MP4 reader reads

  ~Source() {
    avio_closep(&current);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto& source = *static_cast<Source*>(opaque);
    for (;;) {
      if (source.current == nullptr) {
        if (source.next >= source.urls.size()) return AVERROR_EOF;
        const std::string& url = source.urls[source.next++];
        if (source.record) source.record(url);
        if (const int opened = avio_open2(&source.current, url.c_str(), AVIO_FLAG_READ, &source.interrupt, nullptr);
            opened < 0)
          return opened;
      }
      const int got = avio_read(source.current, buffer, size);
      if (got > 0) return got;
      avio_closep(&source.current);  // this segment is read: on to the next
      if (got < 0 && got != AVERROR_EOF) return got;
    }
  }
};

FragmentReader::FragmentReader() : source_(std::make_unique<Source>()) {}

FragmentReader::~FragmentReader() { avformat_close_input(&format_); }

std::expected<std::unique_ptr<FragmentReader>, std::string> FragmentReader::open(const FragmentedPlaylist& playlist,
                                                                                std::size_t first,
                                                                                Interrupted interrupted, void* opaque,
                                                                                Record record) {
  std::unique_ptr<FragmentReader> reader(new FragmentReader);
  Source& source = *reader->source_;
  source.urls.push_back(playlist.map);
  for (std::size_t i = first; i < playlist.segments.size(); ++i) source.urls.push_back(playlist.segments[i].url);
  source.interrupt = {interrupted, opaque};
  source.record = std::move(record);
  auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
  if (buffer == nullptr) return std::unexpected(std::string("out of memory"));
  source.io = avio_alloc_context(buffer, bufferSize, 0, &source, &Source::read, nullptr, nullptr);
  if (source.io == nullptr) {
    av_free(buffer);
    return std::unexpected(std::string("out of memory"));
  }
  source.io->seekable = 0;  // read front to back, as the segments come
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return std::unexpected(std::string("out of memory"));
  media_limits::limitFormat(*format);
  format->pb = source.io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->interrupt_callback = source.interrupt;
  // On failure the context is freed (the stream it read stays the source's).
  if (const int opened = avformat_open_input(&format, nullptr, av_find_input_format("mp4"), nullptr); opened < 0)
    return std::unexpected("the fragments could not be opened: " + averrorText(opened));
  reader->format_ = format;
  if (const int found = media_limits::findStreamInfo(*format); found < 0)
    return std::unexpected("the fragments' streams could not be read: " + averrorText(found));
  return reader;
}

}  // namespace tamsel::platform::cast
