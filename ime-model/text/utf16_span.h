#pragma once
// A span of a document in UTF-16 code units, the unit in which client applications count text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/base/check.h"

namespace tamsel::ime_model {

struct UTF16Span {
  std::int64_t location = 0;  // start, from the start of the document
  std::int64_t length = 0;

  UTF16Span() = default;
  // Both values must be non-negative: a negative one is a programming error and stops the process,
  // in every build. Values from outside go through make().
  UTF16Span(std::int64_t location, std::int64_t length) : location(location), length(length) {
    TAMSEL_CHECK(location >= 0 && length >= 0, "UTF16Span: negative location or length");
  }
  // The span, or nothing when either value is negative.
  static std::optional<UTF16Span> make(std::int64_t location, std::int64_t length) {
    if (location < 0 || length < 0) return std::nullopt;
    return UTF16Span(location, length);
  }
  bool operator==(const UTF16Span&) const = default;
};

}  // namespace tamsel::ime_model

template <>
struct std::hash<tamsel::ime_model::UTF16Span> {
  std::size_t operator()(const tamsel::ime_model::UTF16Span& span) const {
    std::size_t seed = std::hash<std::int64_t>{}(span.location);
    seed ^= std::hash<std::int64_t>{}(span.length) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};
