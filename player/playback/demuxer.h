#pragma once
// Opens any ByteSource with libavformat without letting FFmpeg touch files or the network: every
// byte arrives through custom I/O callbacks that read the source. Lists the title's streams,
// chapters and container facts, and reads and seeks packets for its single user (one thread at a
// time; no lock). A PlaylistOpener source plays HLS: every playlist, key and segment the HLS demuxer
// opens is again a ByteSource that the opener makes.
//
// A source failure wins over the I/O error FFmpeg saw: it is kept until the next seek and reported
// in place of FFmpeg's code, and never mistaken for the end of the title.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "player/media/byte_source.h"
#include "player/media/stream_info.h"
#include "player/playback/ffmpeg_error.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace tamsel::player {

// A source that opens the nested URLs of an HLS playlist. `opener` is called from the demuxing
// thread and must be safe from any thread.
class PlaylistOpener final : public ByteSource {
 public:
  using Opener = std::function<std::expected<std::shared_ptr<ByteSource>, ByteSourceError>(const std::string& url)>;

  // Opens the top-level playlist with `opener`; its failure fails creation.
  static std::expected<std::shared_ptr<PlaylistOpener>, ByteSourceError> make(std::string url, Opener opener);

  const std::string& url() const { return url_; }
  const Opener& opener() const { return opener_; }
  // Whom nested reads are charged to: the reader of the demuxer that opened this.
  ByteReader reader() const { return reader_.load(); }
  void setReader(ByteReader reader) { reader_.store(reader); }

  std::string name() const override { return top_->name(); }
  std::optional<std::int64_t> size() const override { return top_->size(); }
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override {
    return top_->read(offset, into);
  }

 private:
  PlaylistOpener(std::string url, Opener opener, std::shared_ptr<ByteSource> top)
      : url_(std::move(url)), opener_(std::move(opener)), top_(std::move(top)) {}
  std::atomic<ByteReader> reader_{ByteReader::other};
  std::string url_;
  Opener opener_;
  std::shared_ptr<ByteSource> top_;
};

class StreamParameters;

namespace demuxer_detail {
struct AVIOBridge;
}

class Demuxer {
 public:
  static std::expected<std::unique_ptr<Demuxer>, MediaFailure> open(std::shared_ptr<ByteSource> source,
                                                                    ByteReader reader);
  // A PlaylistOpener over `url` and `opener`, opened with the reader `other`.
  static std::expected<std::unique_ptr<Demuxer>, MediaFailure> openPlaylist(std::string url,
                                                                            PlaylistOpener::Opener opener);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  const std::shared_ptr<ByteSource>& source() const { return source_; }
  // Read by the engine's other parts (codec parameters, time bases); never closed by them.
  AVFormatContext* format() const { return format_; }
  const std::vector<StreamInfo>& streams() const { return streams_; }
  std::int64_t startTime() const { return startTime_; }  // microseconds; 0 when the container has none
  std::optional<double> duration() const { return duration_; }
  const std::vector<Chapter>& chapters() const { return chapters_; }
  const std::string& formatName() const { return formatName_; }
  const std::optional<std::string>& formatLongName() const { return formatLongName_; }
  std::optional<std::int64_t> bitRate() const { return bitRate_; }

  // The parameters of one stream (StreamParameters::make).
  std::expected<std::shared_ptr<const StreamParameters>, MediaFailure> parameters(int stream) const;
  // libavformat's best stream of the kind.
  std::optional<int> bestStream(StreamInfo::Kind kind) const;
  // Packets of these streams only, from the next read on; replaces an earlier choice.
  void only(const std::set<int>& indices);
  // The next packet into the caller's (unreferenced) packet: true when one was read, false at the end.
  // Only packets of streams() come: a stream the container adds after the open is not the title's.
  std::expected<bool, MediaFailure> read(AVPacket* packet);
  // To the key frame at or before `seconds` on the first video stream that is not cover art, else
  // the best audio stream, else stream 0.
  std::expected<void, MediaFailure> seek(double seconds);
  std::expected<void, MediaFailure> seek(double seconds, int stream);

  // A stream timestamp as seconds from the container start; none for AV_NOPTS_VALUE, a stream
  // outside the container or a time base without positive terms.
  std::optional<double> seconds(std::int64_t timestamp, int stream) const;
  // The inverse, rounded down; none where `seconds` has none or the result leaves 64 bits.
  std::optional<std::int64_t> timestamp(double seconds, int stream) const;

 private:
  Demuxer() = default;
  std::optional<ByteSourceError> storedError() const;

  std::shared_ptr<ByteSource> source_;
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  std::unique_ptr<demuxer_detail::AVIOBridge> bridge_;
  std::vector<StreamInfo> streams_;
  std::int64_t startTime_ = 0;
  std::optional<double> duration_;
  std::vector<Chapter> chapters_;
  std::string formatName_ = "?";
  std::optional<std::string> formatLongName_;
  std::optional<std::int64_t> bitRate_;
};

// The shortest decimal that reads back as `seconds`, with ".0" on whole numbers: "12.5", "0.0".
std::string secondsText(double seconds);

}  // namespace tamsel::player
