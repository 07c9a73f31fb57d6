#include "engine/encoder_stream/decimal_field.h"

#include <charconv>

namespace tamsel::engine {

std::optional<int64_t> parseDecimalField(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that the most negative value still fits.
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t positiveLimit = static_cast<uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > positiveLimit) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > positiveLimit + 1) return std::nullopt;
  if (magnitude == positiveLimit + 1) return INT64_MIN;
  return -static_cast<int64_t>(magnitude);
}

}  // namespace tamsel::engine
