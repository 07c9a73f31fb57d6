#pragma once
// Indexes one SubRip or WebVTT track of a local file into a cue timeline, under budgets of bytes
// read, packets, packet size, cues and text, cancellable, all or nothing. A refused read reaches
// FFmpeg only as an I/O error; the reader reports the refusal itself (the budget, the truncation,
// the cancellation or the file's own error).
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/async/async.h"
#include "player/media/byte_source.h"
#include "player/media/embedded_subtitle.h"
#include "player/playback/embedded_subtitle_decoder.h"

namespace tamsel::player {

struct EmbeddedSubtitleReaderError {
  enum class Kind { budgetExceeded, unsupportedSource, invalidLimits, unsupportedStream, truncatedSource, corruptPacket };
  Kind kind = Kind::unsupportedStream;
  std::string budget{};  // budgetExceeded: "file bytes", "read bytes", "packets", "packet bytes", "cues", "text bytes"
  bool operator==(const EmbeddedSubtitleReaderError&) const = default;

  static EmbeddedSubtitleReaderError budgetExceeded(std::string name) { return {Kind::budgetExceeded, std::move(name)}; }
  static EmbeddedSubtitleReaderError of(Kind kind) { return {kind, {}}; }
  // What the player shows: "Local subtitle indexing limit exceeded (cues).", …
  std::string description() const;
};

struct SubtitleIndexCancelled {
  bool operator==(const SubtitleIndexCancelled&) const = default;
  std::string description() const { return "cancelled"; }
};

using SubtitleIndexFailure = std::variant<EmbeddedSubtitleReaderError, SubtitleIndexCancelled, EmbeddedSubtitleError,
                                          FFmpegError, MediaError, ByteSourceError>;

// The failure's text; an EmbeddedSubtitleError, which has none of its own, reads as
// "embedded subtitle error: <case>" ("… invalidTiming").
std::string description(const SubtitleIndexFailure& failure);

// Set once, from any thread, never cleared.
class SubtitleReadCancellation {
 public:
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_ = false;
};

namespace EmbeddedSubtitleReader {

struct Limits {
  std::int64_t maximumFileBytes = std::int64_t{8} << 30;
  std::int64_t maximumReadBytes = std::int64_t{16} << 30;
  std::int64_t maximumPackets = 2'000'000;
  std::int64_t maximumPacketBytes = 16 << 20;
  std::int64_t maximumCues = 100'000;
  std::int64_t maximumTextBytes = 16 << 20;
};

// Blocks the calling thread (run it on a worker); `cancellation` stops it at the next packet or read.
// `streamIndex` absent: the first SubRip or WebVTT track.
std::expected<EmbeddedSubtitleTimeline, SubtitleIndexFailure> index(const std::shared_ptr<ByteSource>& source,
                                                                    std::optional<int> streamIndex, const Limits& limits,
                                                                    const SubtitleReadCancellation& cancellation);

// The same as an async function: the work runs on the queue "org.tamsel.player.subtitles", and
// cancelling the calling task stops it at the next packet or read (the result is then cancelled).
platform::async::Async<std::expected<EmbeddedSubtitleTimeline, SubtitleIndexFailure>> read(
    std::shared_ptr<ByteSource> source, std::optional<int> streamIndex, Limits limits);

}  // namespace EmbeddedSubtitleReader

}  // namespace tamsel::player
