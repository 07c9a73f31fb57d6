#pragma once
// The work done for one caption window, sent with its end (server message captionDone).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/service/caption_segment.h"
#include "protocol/service/media_time.h"
#include "protocol/wire/fields.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

// One translation route used in a window, with how many segments went through it.
struct TranslationRouteUse {
  std::optional<Language> source;  // absent when the translator was given none
  Language target;
  std::optional<std::string> adapter;
  std::string prompt;
  std::uint32_t segments = 0;

  bool operator==(const TranslationRouteUse&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("source", &TranslationRouteUse::source), field("target", &TranslationRouteUse::target),
                      field("adapter", &TranslationRouteUse::adapter), field("prompt", &TranslationRouteUse::prompt),
                      field("segments", &TranslationRouteUse::segments)};
  }
};

// Durations at the microsecond timescale.
struct CaptionWindowReport {
  MediaTime gateWait;  // waited for the model gate
  MediaTime encoder;
  MediaTime prefill;
  MediaTime decode;
  MediaTime timing;  // timing words
  MediaTime wall;
  MediaTime speech;  // speech found in the window
  std::uint32_t batches = 0;
  std::uint32_t segments = 0;
  WordTiming wordTiming = WordTiming::spread;
  std::optional<std::string> pack;
  // Absent when the captioner reported none (not the same as empty).
  std::optional<std::vector<TranslationRouteUse>> routes;

  bool operator==(const CaptionWindowReport&) const = default;
  static constexpr auto fields() {
    using R = CaptionWindowReport;
    return std::tuple{field("gateWait", &R::gateWait), field("encoder", &R::encoder),
                      field("prefill", &R::prefill),   field("decode", &R::decode),
                      field("timing", &R::timing),     field("wall", &R::wall),
                      field("speech", &R::speech),     field("batches", &R::batches),
                      field("segments", &R::segments), field("wordTiming", &R::wordTiming),
                      field("pack", &R::pack),         field("routes", &R::routes)};
  }
};

}  // namespace tamsel::protocol
