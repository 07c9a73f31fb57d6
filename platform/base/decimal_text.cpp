#include "platform/base/decimal_text.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace tamsel::platform {
namespace {

// from_chars takes a leading '-' but not '+': drop one '+' that a digit or point follows.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() >= 2 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  text = withoutPlus(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseDigits(std::string_view text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  return parseWholeNumber(text);
}

std::optional<double> parseFiniteDecimal(std::string_view text) {
  text = withoutPlus(text);
  const std::string_view body = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace tamsel::platform
