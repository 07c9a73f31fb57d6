#pragma once
// Numbers written as plain decimal text in settings, policies and command lines: an optional single
// sign, then digits; nothing else (no spaces, no second sign, no hexadecimal, infinity or NaN).
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::platform {

// A whole number that fits 64 bits: "17", "+17", "-3".
std::optional<std::int64_t> parseWholeNumber(std::string_view text);
// Digits alone, no sign: a count or an index as a file name or key writes it ("17"; not "+17", "-0").
std::optional<std::int64_t> parseDigits(std::string_view text);
// A finite number with optional fraction and exponent: "0.5", "-1e3", ".25".
std::optional<double> parseFiniteDecimal(std::string_view text);

}  // namespace tamsel::platform
