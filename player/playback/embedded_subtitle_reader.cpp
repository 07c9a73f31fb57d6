#include "player/playback/embedded_subtitle_reader.h"

#include <cerrno>
#include <filesystem>

#include "platform/async/cancellation.h"
#include "platform/async/continuation.h"
#include "platform/async/serial_queue.h"
#include "player/playback/demuxer.h"
#include "player/playback/ffmpeg_compat.h"
#include "player/playback/packet_channel.h"
#include "player/playback/stream_parameters.h"

namespace tamsel::player {

std::string EmbeddedSubtitleReaderError::description() const {
  switch (kind) {
    case Kind::budgetExceeded: return "Local subtitle indexing limit exceeded (" + budget + ").";
    case Kind::unsupportedSource: return "Embedded subtitle indexing requires a finite, regular local file.";
    case Kind::invalidLimits: return "Local subtitle indexing limits must not be negative.";
    case Kind::unsupportedStream: return "The selected file or track has no supported embedded text subtitles.";
    case Kind::truncatedSource: return "The local file was truncated or could not be read completely.";
    case Kind::corruptPacket: return "The local file contains a corrupt media packet; subtitles were not indexed.";
  }
  return {};
}

std::string description(const SubtitleIndexFailure& failure) {
  if (const auto* error = std::get_if<EmbeddedSubtitleError>(&failure)) {
    constexpr std::string_view names[] = {"unsupportedCodec", "unsupportedRectangle", "malformedASS", "invalidTiming",
                                          "textTooLarge"};
    return "embedded subtitle error: " + std::string(names[static_cast<std::size_t>(*error)]);
  }
  return std::visit(
      [](const auto& error) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, EmbeddedSubtitleError>) {
          return {};
        } else {
          return error.description();
        }
      },
      failure);
}

namespace {

using Kind = EmbeddedSubtitleReaderError::Kind;
using Failure = SubtitleIndexFailure;

template <typename Variant>
Failure widen(const Variant& failure) {
  return std::visit([](const auto& error) -> Failure { return error; }, failure);
}

// The file as FFmpeg sees it: every read counted against the budget, checked for cancellation and
// for a file that shrank; the first reason for stopping is kept for the reader to report.
class BoundedSubtitleSource final : public ByteSource {
 public:
  BoundedSubtitleSource(std::shared_ptr<ByteSource> file, std::int64_t maximumReadBytes,
                        const SubtitleReadCancellation& cancellation)
      : file_(std::move(file)), maximumReadBytes_(maximumReadBytes), cancellation_(cancellation) {}

  std::string name() const override { return file_->name(); }
  std::optional<std::int64_t> size() const override { return file_->size(); }

  std::optional<Failure> check() const {
    if (cancellation_.cancelled()) return SubtitleIndexCancelled{};
    std::lock_guard held(lock_);
    return failure_;
  }

  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override {
    if (auto stop = check()) return std::unexpected(refusal());
    std::lock_guard held(lock_);
    auto refuse = [this](Failure failure) {
      failure_ = std::move(failure);
      return std::unexpected(refusal());
    };
    const auto size = file_->size();
    if (!size || offset < 0) return refuse(EmbeddedSubtitleReaderError::of(Kind::truncatedSource));
    const std::int64_t wanted =
        offset >= *size || into.empty() ? 0 : std::min<std::int64_t>(*size - offset, static_cast<std::int64_t>(into.size()));
    if (wanted > maximumReadBytes_ - bytes_) return refuse(EmbeddedSubtitleReaderError::budgetExceeded("read bytes"));
    const auto got = file_->read(offset, into.first(static_cast<std::size_t>(wanted)));
    if (!got) return refuse(got.error());
    if (static_cast<std::int64_t>(*got) < wanted) return refuse(EmbeddedSubtitleReaderError::of(Kind::truncatedSource));
    bytes_ += wanted;
    if (cancellation_.cancelled()) return refuse(SubtitleIndexCancelled{});
    return *got;
  }

 private:
  ByteSourceError refusal() const { return ByteSourceError{EIO, file_->name(), "subtitle indexing stopped"}; }

  std::shared_ptr<ByteSource> file_;
  const std::int64_t maximumReadBytes_;
  const SubtitleReadCancellation& cancellation_;
  mutable std::mutex lock_;
  std::int64_t bytes_ = 0;
  std::optional<Failure> failure_;
};

std::expected<EmbeddedSubtitleTimeline, Failure> indexOpened(BoundedSubtitleSource& bounded, Demuxer& demuxer,
                                                             std::optional<int> streamIndex, const EmbeddedSubtitleReader::Limits& limits,
                                                             const SubtitleReadCancellation& cancellation) {
  if (auto stop = bounded.check()) return std::unexpected(*stop);
  std::shared_ptr<const StreamParameters> chosen;
  for (int i = 0; i < static_cast<int>(demuxer.streams().size()); ++i) {
    if (streamIndex && *streamIndex != i) continue;
    auto parameters = demuxer.parameters(i);
    if (parameters && EmbeddedSubtitleDecoder::supports(**parameters)) {
      chosen = std::move(*parameters);
      break;
    }
  }
  if (!chosen) return std::unexpected(EmbeddedSubtitleReaderError::of(Kind::unsupportedStream));
  auto decoder = EmbeddedSubtitleDecoder::make(chosen);
  if (!decoder) return std::unexpected(widen(decoder.error()));
  Packet packet(av_packet_alloc());
  if (!packet) return std::unexpected(FFmpegError{"av_packet_alloc", AVERROR(ENOMEM)});
  if (cancellation.cancelled()) return std::unexpected(SubtitleIndexCancelled{});

  std::vector<EmbeddedSubtitleCue> cues;
  std::int64_t packets = 0;
  std::int64_t textBytes = 0;
  auto append = [&](std::optional<EmbeddedSubtitleCue> cue) -> std::optional<Failure> {
    if (!cue) return std::nullopt;
    if (static_cast<std::int64_t>(cues.size()) + 1 > limits.maximumCues)
      return EmbeddedSubtitleReaderError::budgetExceeded("cues");
    if (static_cast<std::int64_t>(cue->text.size()) > limits.maximumTextBytes - textBytes)
      return EmbeddedSubtitleReaderError::budgetExceeded("text bytes");
    textBytes += static_cast<std::int64_t>(cue->text.size());
    cues.push_back(std::move(*cue));
    return std::nullopt;
  };
  while (true) {
    if (auto stop = bounded.check()) return std::unexpected(*stop);
    const auto read = demuxer.read(packet.get());
    if (cancellation.cancelled()) return std::unexpected(SubtitleIndexCancelled{});
    if (auto stop = bounded.check()) return std::unexpected(*stop);
    if (!read) return std::unexpected(widen(read.error()));
    if (!*read) break;
    std::optional<Failure> failure;
    if (packets == limits.maximumPackets) {
      failure = EmbeddedSubtitleReaderError::budgetExceeded("packets");
    } else if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      failure = EmbeddedSubtitleReaderError::of(Kind::corruptPacket);
    } else if (packet->size > limits.maximumPacketBytes) {
      failure = EmbeddedSubtitleReaderError::budgetExceeded("packet bytes");
    } else if (packet->stream_index == chosen->index()) {
      auto cue = (*decoder)->decode(*packet);
      if (!cue) {
        failure = widen(cue.error());
      } else {
        failure = append(std::move(*cue));
      }
    }
    ++packets;
    av_packet_unref(packet.get());
    if (failure) return std::unexpected(*failure);
    if (cancellation.cancelled()) return std::unexpected(SubtitleIndexCancelled{});
  }
  if (const AVIOContext* io = demuxer.format()->pb; io != nullptr && io->error < 0 && io->error != AVERROR_EOF)
    return std::unexpected(FFmpegError{"subtitle AVIO", io->error});
  auto last = (*decoder)->drain();
  if (!last) return std::unexpected(widen(last.error()));
  if (auto failure = append(std::move(*last))) return std::unexpected(*failure);
  if (auto stop = bounded.check()) return std::unexpected(*stop);
  EmbeddedSubtitleTimeline timeline(std::move(cues));
  if (auto stop = bounded.check()) return std::unexpected(*stop);
  return timeline;
}

}  // namespace

namespace EmbeddedSubtitleReader {

std::expected<EmbeddedSubtitleTimeline, SubtitleIndexFailure> index(const std::shared_ptr<ByteSource>& source,
                                                                    std::optional<int> streamIndex, const Limits& limits,
                                                                    const SubtitleReadCancellation& cancellation) {
  const auto* file = dynamic_cast<const FileByteSource*>(source.get());
  if (file == nullptr) return std::unexpected(EmbeddedSubtitleReaderError::of(Kind::unsupportedSource));
  if (cancellation.cancelled()) return std::unexpected(SubtitleIndexCancelled{});
  for (const std::int64_t limit : {limits.maximumFileBytes, limits.maximumReadBytes, limits.maximumPackets,
                                   limits.maximumPacketBytes, limits.maximumCues, limits.maximumTextBytes}) {
    if (limit < 0) return std::unexpected(EmbeddedSubtitleReaderError::of(Kind::invalidLimits));
  }
  std::error_code error;
  const bool regular = std::filesystem::is_regular_file(file->path(), error);
  if (error) return std::unexpected(ByteSourceError{error.value(), file->name()});
  const auto size = file->size();
  if (!regular || !size || *size < 1) return std::unexpected(EmbeddedSubtitleReaderError::of(Kind::unsupportedSource));
  if (*size > limits.maximumFileBytes) return std::unexpected(EmbeddedSubtitleReaderError::budgetExceeded("file bytes"));

  auto bounded = std::make_shared<BoundedSubtitleSource>(source, limits.maximumReadBytes, cancellation);
  auto demuxer = Demuxer::open(bounded, ByteReader::other);
  std::expected<EmbeddedSubtitleTimeline, Failure> result =
      demuxer ? indexOpened(*bounded, **demuxer, streamIndex, limits, cancellation)
              : std::unexpected(widen(demuxer.error()));
  // A budget stop, a truncation or a cancellation surfaces in FFmpeg as an I/O error: report it.
  if (!result) {
    if (auto stop = bounded->check()) return std::unexpected(*stop);
  }
  return result;
}

using Result = std::expected<EmbeddedSubtitleTimeline, SubtitleIndexFailure>;

namespace {

platform::async::Async<Result> onQueue(std::shared_ptr<ByteSource> source, std::optional<int> streamIndex,
                                       Limits limits, std::shared_ptr<SubtitleReadCancellation> cancellation) {
  static const platform::SerialQueue queue("org.tamsel.player.subtitles");
  co_return co_await platform::async::withCheckedContinuation<Result>(
      [&](platform::async::CheckedContinuation<Result> done) {
        queue.async([source, streamIndex, limits, cancellation, done]() mutable {
          done.resume(index(source, streamIndex, limits, *cancellation));
        });
      });
}

}  // namespace

platform::async::Async<Result> read(std::shared_ptr<ByteSource> source, std::optional<int> streamIndex, Limits limits) {
  if (platform::async::isCancelled()) co_return std::unexpected(SubtitleIndexCancelled{});
  auto cancellation = std::make_shared<SubtitleReadCancellation>();
  std::function<void()> onCancel = [cancellation] { cancellation->cancel(); };
  co_return co_await platform::async::withCancellationHandler(
      onQueue(std::move(source), streamIndex, limits, cancellation), std::move(onCancel));
}

}  // namespace EmbeddedSubtitleReader

}  // namespace tamsel::player
