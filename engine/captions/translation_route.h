#pragma once
// The translation records the caption records carry: the route a translation took, its per-route count
// and the work counters of translation.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "engine/offline/offline_records.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine {

// How one translation was made.
struct TranslationRoute {
  std::optional<CaptionLanguage> source;  // absent when the segment's language is unknown
  CaptionLanguage target;
  std::optional<std::string> adapter;  // a catalogue id or an adapter's name; absent: the plain decoder
  std::string prompt;                  // the prompt form, "official" or "noSystem" for the prefix translator

  bool operator==(const TranslationRoute&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using R = TranslationRoute;
    return std::tuple{field("source", &R::source), field("target", &R::target), field("adapter", &R::adapter),
                      field("prompt", &R::prompt)};
  }
};

struct TranslationRouteCount {
  TranslationRoute route;
  int64_t segments = 0;

  bool operator==(const TranslationRouteCount&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("route", &TranslationRouteCount::route),
                      field("segments", &TranslationRouteCount::segments)};
  }
};

// Work counters of translation, added to by every translate call.
struct TranslationWork {
  double seconds = 0;  // wall time in translate
  ASRWork asr;         // recogniser work spent translating
  int64_t segments = 0;

  bool operator==(const TranslationWork&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("seconds", &TranslationWork::seconds), field("asr", &TranslationWork::asr),
                      field("segments", &TranslationWork::segments)};
  }
};

}  // namespace tamsel::engine

template <>
struct std::hash<tamsel::engine::TranslationRoute> {
  size_t operator()(const tamsel::engine::TranslationRoute& route) const noexcept {
    const std::hash<std::string> text;
    size_t seed = route.source ? text(route.source->name) : 0x9e3779b9u;
    auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
    mix(text(route.target.name));
    mix(route.adapter ? text(*route.adapter) + 1 : 0);
    mix(text(route.prompt));
    return seed;
  }
};
