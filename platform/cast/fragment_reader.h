#pragma once
// FragmentReader: FFmpeg's MP4 reader over a fragmented-MP4 HLS title from one of its segments on:
// the initialisation segment, then the segments from `first`, fetched one after the other as one
// fragmented MP4 stream, whose fragments keep the title's time (their decode times). FFmpeg's HLS
// reader cannot seek in this form (it finds no frame after a seek), so the simulated receiver seeks
// by opening one of these at the segment that holds the position.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/cast/hls_playlist.h"

struct AVFormatContext;

namespace tamsel::platform::cast {

class FragmentReader {
 public:
  using Interrupted = int (*)(void* opaque);
  // Told each URL before it is fetched.
  using Record = std::function<void(const std::string& url)>;
  // Opened with its streams read; the reason otherwise.
  static std::expected<std::unique_ptr<FragmentReader>, std::string> open(const FragmentedPlaylist& playlist,
                                                                         std::size_t first, Interrupted interrupted,
                                                                         void* opaque, Record record);
  ~FragmentReader();
  FragmentReader(const FragmentReader&) = delete;
  FragmentReader& operator=(const FragmentReader&) = delete;
  // The reader's context (owned here).
  AVFormatContext* format() const { return format_; }

 private:
  struct Source;
  FragmentReader();
  std::unique_ptr<Source> source_;
  AVFormatContext* format_ = nullptr;
};

}  // namespace tamsel::platform::cast
