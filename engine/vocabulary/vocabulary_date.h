#pragma once
// Dates of the vocabulary files: ISO 8601 internet date-time in UTC with whole seconds
// ("2025-03-14T09:26:53Z"). Writing truncates a fraction of a second; reading refuses one.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::engine::vocabulary {

using Date = std::chrono::system_clock::time_point;

std::string formatDate(Date date);
// The date of "YYYY-MM-DDTHH:MM:SSZ" (a valid calendar date, no fraction, Z only); none otherwise.
std::optional<Date> parseDate(std::string_view text);

}  // namespace tamsel::engine::vocabulary
