#pragma once
// CaptionProbe: captions one stretch of one audio stream of a title outside playback and returns a
// readable transcript of everything the engine produced (segments, source cues with word times,
// translation cues with their routes), to compare engines, packs and settings on the same audio.
// It uses what playback uses: the caption audio and any caption provider. Runs on the caller's
// task; every line is also logged.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/captions/caption_records.h"
#include "player/captions/caption_router.h"
#include "player/media/byte_source.h"
#include "player/playback/ffmpeg_error.h"

namespace tamsel::player {

// What stopped a probe, unchanged: the caption audio's, the provider's or the engine's failure.
struct CaptionProbeError {
  std::variant<MediaFailure, CaptionUnavailable, engine::CaptionError> failure;
  std::string description() const;
};

namespace CaptionProbe {

// The lines of samples trunc(from × 16000) … trunc((from + seconds) × 16000): per segment
// "SEG[segments] 1.00-2.50 English: text", its "  SRC …" cues and "  TR[route] …" translations.
platform::async::Async<std::expected<std::vector<std::string>, CaptionProbeError>> run(
    std::shared_ptr<ByteSource> source, int stream, std::optional<engine::CaptionLanguage> sourceLanguage,
    std::optional<engine::CaptionLanguage> target, double from, double seconds, CaptionProvider& provider,
    engine::CaptionEngineKind kind);

// The lines of one segment (no logging).
std::vector<std::string> lines(const engine::CaptionedSegment& segment, engine::CaptionEngineKind kind);

}  // namespace CaptionProbe
}  // namespace tamsel::player
