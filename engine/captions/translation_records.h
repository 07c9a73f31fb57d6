#pragma once
// What passes between a captioner and its translator: the unit to translate and earlier context, the
// output divided over the source cues, the route it took and what it cost, and the downloadable
// adapters that serve language pairs. JSON forms through protocol/wire/json_coding.h (absent optional
// fields are left out).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/captions/caption_records.h"
#include "engine/captions/cue.h"
#include "engine/captions/translation_route.h"
#include "engine/decoder/decoder_adapter.h"
#include "engine/offline/offline_records.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine {

// One segment to translate, built by the caller. Not encoded.
struct TranslationUnit {
  SegmentTranscript segment;
  std::vector<Cue> cues;                      // the translation is divided over these, one text per cue
  std::vector<float> samples;                 // the segment's audio, 16 kHz mono
  std::shared_ptr<const EncodedAudio> audio;  // its encoder rows when the caller has them; null: encode samples
};

// An earlier segment handed over as context.
struct TranslationContext {
  std::string source;
  std::string target;

  bool operator==(const TranslationContext&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("source", &TranslationContext::source), field("target", &TranslationContext::target)};
  }
};

// The translation of one unit.
struct TranslationOutput {
  std::vector<std::string> cueTexts;  // one per source cue, in cue order; may be empty texts
  std::optional<TranslationRoute> route;
  std::string segmentText;  // the whole translation, trimmed
  std::string detail;       // the translator's diagnostic note, empty when none
  std::optional<std::vector<WordSpan>> wordSpans;

  bool operator==(const TranslationOutput&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using O = TranslationOutput;
    return std::tuple{field("cueTexts", &O::cueTexts), field("route", &O::route), field("segmentText", &O::segmentText),
                      field("detail", &O::detail), field("wordSpans", &O::wordSpans)};
  }
};

// One downloadable translation adapter of the catalogue.
struct TranslationAdapterEntry {
  std::string id;  // also its folder's name in the store and the route's adapter text
  CaptionLanguage source;
  CaptionLanguage target;
  int64_t sizeBytes = 0;
  std::string sha256;              // 64 lowercase hexadecimal digits
  std::optional<std::string> url;  // absolute https address; absent while unpublished
  std::string status;              // e.g. "experimental subtitle trial"

  bool operator==(const TranslationAdapterEntry&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using E = TranslationAdapterEntry;
    return std::tuple{field("id", &E::id),         field("source", &E::source),
                      field("target", &E::target), field("sizeBytes", &E::sizeBytes),
                      field("sha256", &E::sha256), field("url", &E::url),
                      field("status", &E::status)};
  }
};

// A catalogue entry with its loaded adapter, shared with the store's cache and every other holder.
struct RoutedAdapter {
  TranslationAdapterEntry entry;
  std::shared_ptr<const DecoderAdapter> adapter;
};

// A translator: turns units into outputs, one per unit in order, adding its cost to `work`. It fails
// as a whole (no partial result) when it cannot translate, for example a target it cannot serve.
class Translator {
 public:
  virtual ~Translator() = default;
  // A short label of the translator and its configuration, for statistics and logs.
  virtual std::string name() const = 0;
  virtual std::expected<std::vector<TranslationOutput>, CaptionError> translate(
      const std::vector<TranslationUnit>& units, const CaptionLanguage& target,
      const std::vector<TranslationContext>& context, TranslationWork& work) = 0;
  // Each distinct route taken since creation with its segment count, in order of first use.
  virtual std::vector<TranslationRouteCount> routes() const { return {}; }
};

}  // namespace tamsel::engine

template <>
struct std::hash<tamsel::engine::TranslationAdapterEntry> {
  size_t operator()(const tamsel::engine::TranslationAdapterEntry& entry) const noexcept {
    return std::hash<std::string>{}(entry.id) ^ (std::hash<std::string>{}(entry.sha256) << 1);
  }
};
