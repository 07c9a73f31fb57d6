#pragma once
// Decodes the packets of one SubRip or WebVTT stream into plain-text cues on the player's timeline
// (seconds from the container start), for the embedded-subtitle index.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "player/media/embedded_subtitle.h"
#include "player/playback/open_decoder.h"

struct AVPacket;

namespace tamsel::player {

using SubtitleDecodeFailure = std::variant<EmbeddedSubtitleError, FFmpegError, MediaError, ByteSourceError>;

class EmbeddedSubtitleDecoder {
 public:
  // A subtitle stream of SubRip or WebVTT with a decoder in this build.
  static bool supports(const StreamParameters& parameters);
  // unsupportedCodec unless it `supports` the stream; openDecoder's failures pass through.
  static std::expected<std::unique_ptr<EmbeddedSubtitleDecoder>, SubtitleDecodeFailure> make(
      std::shared_ptr<const StreamParameters> parameters);

  // Zero or one cue per packet.
  std::expected<std::optional<EmbeddedSubtitleCue>, SubtitleDecodeFailure> decode(const AVPacket& packet);
  // An empty packet, which flushes the decoder.
  std::expected<std::optional<EmbeddedSubtitleCue>, SubtitleDecodeFailure> drain();
  // A fresh decoder context; on failure the old one stays.
  std::expected<void, SubtitleDecodeFailure> reset();

  // The dialogue text of an ASS event line ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,
  // Effect,Text"): override blocks dropped, \N and \n as line feeds, \h as a no-break space.
  static std::expected<std::string, EmbeddedSubtitleError> plainASS(std::string_view event);

 private:
  EmbeddedSubtitleDecoder(std::shared_ptr<const StreamParameters> parameters, DecoderContext context)
      : parameters_(std::move(parameters)), context_(std::move(context)) {}
  std::shared_ptr<const StreamParameters> parameters_;
  DecoderContext context_;
};

}  // namespace tamsel::player
