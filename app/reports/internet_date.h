#pragma once
// ISO 8601 internet date-times, as the reports' files store them: written in UTC to the second
// ("2026-12-19T10:00:02Z"), read with an optional fraction (dropped) and "Z" or an offset.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::app {

std::string internetDateTime(std::chrono::system_clock::time_point date);
std::optional<std::chrono::system_clock::time_point> parseInternetDateTime(std::string_view text);

}  // namespace tamsel::app
