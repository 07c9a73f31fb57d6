#include "player/playback/embedded_subtitle_decoder.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/base/utf8.h"
#include "player/playback/ffmpeg_compat.h"

namespace tamsel::player {
namespace {

constexpr std::size_t kMaxText = 1048576;

struct SubtitleGuard {
  AVSubtitle* subtitle;
  ~SubtitleGuard() { avsubtitle_free(subtitle); }
};

}  // namespace

bool EmbeddedSubtitleDecoder::supports(const StreamParameters& parameters) {
  const AVCodecID codec = parameters.codecpar()->codec_id;
  return parameters.info().kind == StreamInfo::Kind::subtitle &&
         (codec == AV_CODEC_ID_SUBRIP || codec == AV_CODEC_ID_WEBVTT) && avcodec_find_decoder(codec) != nullptr;
}

std::expected<std::unique_ptr<EmbeddedSubtitleDecoder>, SubtitleDecodeFailure> EmbeddedSubtitleDecoder::make(
    std::shared_ptr<const StreamParameters> parameters) {
  if (!supports(*parameters)) return std::unexpected(EmbeddedSubtitleError::unsupportedCodec);
  auto context = openDecoder(*parameters);
  if (!context) return std::unexpected(std::visit([](auto& e) -> SubtitleDecodeFailure { return e; }, context.error()));
  return std::unique_ptr<EmbeddedSubtitleDecoder>(new EmbeddedSubtitleDecoder(std::move(parameters), std::move(*context)));
}

std::expected<void, SubtitleDecodeFailure> EmbeddedSubtitleDecoder::reset() {
  auto context = openDecoder(*parameters_);
  if (!context) return std::unexpected(std::visit([](auto& e) -> SubtitleDecodeFailure { return e; }, context.error()));
  context_ = std::move(*context);
  return {};
}

std::expected<std::optional<EmbeddedSubtitleCue>, SubtitleDecodeFailure> EmbeddedSubtitleDecoder::drain() {
  AVPacket* empty = av_packet_alloc();
  if (empty == nullptr) return std::unexpected(FFmpegError{"av_packet_alloc", AVERROR(ENOMEM)});
  auto cue = decode(*empty);
  av_packet_free(&empty);
  return cue;
}

std::expected<std::optional<EmbeddedSubtitleCue>, SubtitleDecodeFailure> EmbeddedSubtitleDecoder::decode(
    const AVPacket& packet) {
  AVSubtitle subtitle{};
  int got = 0;
  // FFmpeg 5.1 takes the packet as non-const; it does not change it.
  const int result = avcodec_decode_subtitle2(context_.get(), &subtitle, &got, const_cast<AVPacket*>(&packet));
  SubtitleGuard guard{&subtitle};
  if (result < 0) return std::unexpected(FFmpegError{"avcodec_decode_subtitle2", result});
  if (got == 0) return std::nullopt;

  std::vector<std::string> lines;
  std::size_t total = 0;
  for (unsigned i = 0; i < subtitle.num_rects; ++i) {
    const AVSubtitleRect* rect = subtitle.rects[i];
    if (rect == nullptr) return std::unexpected(EmbeddedSubtitleError::unsupportedRectangle);
    const char* raw = rect->type == SUBTITLE_ASS ? rect->ass : rect->type == SUBTITLE_TEXT ? rect->text : nullptr;
    if (raw == nullptr) return std::unexpected(EmbeddedSubtitleError::unsupportedRectangle);
    const std::size_t length = strnlen(raw, kMaxText + 1);
    if (length > kMaxText) return std::unexpected(EmbeddedSubtitleError::textTooLarge);
    std::string text = platform::repairedUTF8(std::string_view(raw, length));
    if (rect->type == SUBTITLE_ASS) {
      auto plain = plainASS(text);
      if (!plain) return std::unexpected(plain.error());
      text = std::move(*plain);
    }
    total += text.size();
    if (total > kMaxText) return std::unexpected(EmbeddedSubtitleError::textTooLarge);
    if (!text.empty()) lines.push_back(std::move(text));
  }
  if (lines.empty()) return std::nullopt;

  const TimeBase base = parameters_->timeBase();
  if (base.num < 1 || base.den < 1) return std::unexpected(EmbeddedSubtitleError::invalidTiming);
  const double timeBase = static_cast<double>(base.num) / base.den;
  double start = 0;
  if (subtitle.pts != AV_NOPTS_VALUE) {
    start = static_cast<double>(subtitle.pts) / 1e6;
  } else if (packet.pts != AV_NOPTS_VALUE) {
    start = static_cast<double>(packet.pts) * timeBase;
  } else {
    return std::unexpected(EmbeddedSubtitleError::invalidTiming);
  }
  double endOffset = 0;
  if (subtitle.start_display_time < subtitle.end_display_time && subtitle.end_display_time != 4294967295u) {
    endOffset = subtitle.end_display_time / 1000.0;
  } else if (subtitle.start_display_time == 0 && subtitle.end_display_time == 0 && packet.duration > 0) {
    endOffset = static_cast<double>(packet.duration) * timeBase;
  } else {
    return std::unexpected(EmbeddedSubtitleError::invalidTiming);
  }
  start -= static_cast<double>(parameters_->startTime()) / 1e6;
  const double end = start + endOffset;
  start += subtitle.start_display_time / 1000.0;
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  auto cue = EmbeddedSubtitleCue::make(start, end, std::move(text));
  if (!cue) return std::unexpected(cue.error());
  return std::optional(std::move(*cue));
}

std::expected<std::string, EmbeddedSubtitleError> EmbeddedSubtitleDecoder::plainASS(std::string_view event) {
  if (event.size() > kMaxText) return std::unexpected(EmbeddedSubtitleError::textTooLarge);
  std::size_t at = 0;
  for (int field = 0; field < 8; ++field) {
    at = event.find(',', at);
    if (at == std::string_view::npos) return std::unexpected(EmbeddedSubtitleError::malformedASS);
    ++at;
  }
  const std::string_view dialogue = event.substr(at);
  std::string plain;
  for (std::size_t i = 0; i < dialogue.size();) {
    const char c = dialogue[i];
    if (c == '{' && i + 1 < dialogue.size() && dialogue[i + 1] == '\\') {
      const auto close = dialogue.find('}', i + 2);
      if (close == std::string_view::npos) return std::unexpected(EmbeddedSubtitleError::malformedASS);
      i = close + 1;
    } else if (c == '\\' && i + 1 < dialogue.size() && (dialogue[i + 1] == 'N' || dialogue[i + 1] == 'n')) {
      plain += '\n';
      i += 2;
    } else if (c == '\\' && i + 1 < dialogue.size() && dialogue[i + 1] == 'h') {
      plain += "\u00A0";
      i += 2;
    } else {
      plain += c;
      ++i;
    }
  }
  return plain;
}

}  // namespace tamsel::player
