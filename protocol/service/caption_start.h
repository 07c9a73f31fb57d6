#pragma once
// A request to caption a window of a stream's audio (client message captionStart).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

enum class CaptionEngine {
  segments,   // cuts the window into stretches of speech, each recognised, timed and cued whole
  streaming,  // decodes pulse by pulse and commits words as they become stable
};
template <>
struct EnumText<CaptionEngine> {
  static constexpr std::string_view typeName = "CaptionEngine";
  static constexpr std::array<std::string_view, 2> names{"segments", "streaming"};
};

struct CaptionStart {
  StreamID stream;          // carries the window's audio and names every answer about it
  std::uint64_t from = 0;   // sample position where the window starts
  std::uint64_t to = 0;     // sample position where the window ends
  std::uint64_t count = 0;  // the whole media's length in samples
  std::optional<Language> sourceLanguage;
  std::vector<Language> targets;  // languages to translate into
  CaptionEngine engine = CaptionEngine::segments;
  // Settings of the streaming captioner, decimal numbers as text; see CaptionStreamingSettings.
  std::optional<std::map<std::string, std::string>> streamingSettings;

  // The window a server accepts: from <= to <= count <= 2^63 - 1. Read values are kept as the
  // peer sent them; a server checks this before using them as positions.
  bool isValid() const;

  bool operator==(const CaptionStart&) const = default;
  static constexpr auto fields() {
    using C = CaptionStart;
    return std::tuple{field("stream", &C::stream),
                      field("from", &C::from),
                      field("to", &C::to),
                      field("count", &C::count),
                      field("sourceLanguage", &C::sourceLanguage),
                      field("targets", &C::targets),
                      field("engine", &C::engine),
                      field("streamingSettings", &C::streamingSettings)};
  }
};

// The streaming settings that a server applies from a CaptionStart: a known key whose value
// reads as a finite decimal number. On/off settings are on for any number but 0; integer
// settings take the number truncated towards zero and are dropped when that does not fit 64
// bits. Everything else (unknown keys, unreadable or non-finite values) keeps the captioner's
// default, which the captioner also uses to bound what it accepts.
struct CaptionStreamingSettings {
  std::optional<double> pulseSeconds;   // new audio per decoding pulse
  std::optional<double> rightSeconds;   // right context
  std::optional<double> audioSeconds;   // length of the audio ring
  std::optional<std::int64_t> textSlots;
  std::optional<std::int64_t> maxTokensPerPulse;
  std::optional<double> warmupSeconds;  // decoded before a seek
  std::optional<bool> brannet;          // the draft model as drafter
  std::optional<std::int64_t> draftLookahead;
  std::optional<bool> stopAtLine;
  std::optional<bool> stopTranslationAtLine;
  std::optional<bool> translationAtSentenceEnds;
  std::optional<bool> brannetCadence;
  std::optional<std::int64_t> sourceWords;
  std::optional<std::int64_t> translationWords;
  std::optional<bool> holdFirstEstimate;
  std::optional<std::int64_t> laneBatchRows;  // 0 means no limit

  static CaptionStreamingSettings read(const std::map<std::string, std::string>& settings);
  bool operator==(const CaptionStreamingSettings&) const = default;
};

}  // namespace tamsel::protocol
