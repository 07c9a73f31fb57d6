#pragma once
// The parameters of one chosen stream, shared by the engine, its output and any decoder opened for
// it: a private copy of the container stream's codec parameters, its time base and the container
// start. Immutable after creation.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "player/media/stream_info.h"
#include "player/playback/ffmpeg_error.h"

struct AVCodecParameters;

namespace tamsel::player {

class Demuxer;

struct TimeBase {
  int num = 0;
  int den = 1;
  bool operator==(const TimeBase&) const = default;
};

class StreamParameters {
 public:
  // The parameters of `stream` of the demuxer: `noStream` for an index outside its streams.
  static std::expected<std::shared_ptr<const StreamParameters>, MediaFailure> make(const Demuxer& demuxer, int stream);
  ~StreamParameters();
  StreamParameters(const StreamParameters&) = delete;
  StreamParameters& operator=(const StreamParameters&) = delete;

  int index() const { return index_; }
  const StreamInfo& info() const { return info_; }
  const std::string& sourceName() const { return sourceName_; }
  const AVCodecParameters* codecpar() const { return codecpar_; }
  TimeBase timeBase() const { return timeBase_; }
  std::int64_t startTime() const { return startTime_; }  // the container's, microseconds

  // "h264 (stream 0 of movie.mkv)": decoder opening and error texts name the stream so.
  std::string name() const;
  // A stream timestamp as seconds from the container start; none for AV_NOPTS_VALUE or when the
  // product with the time base's numerator leaves 64 bits.
  std::optional<double> time(std::int64_t timestamp) const;
  // A duration in the stream's time base as seconds (no start subtracted), on the same terms.
  std::optional<double> duration(std::int64_t ticks) const;

 private:
  StreamParameters() = default;
  int index_ = 0;
  StreamInfo info_;
  std::string sourceName_;
  AVCodecParameters* codecpar_ = nullptr;  // owned
  TimeBase timeBase_;
  std::int64_t startTime_ = 0;
};

}  // namespace tamsel::player
