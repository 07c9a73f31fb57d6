#include "app/reports/internet_date.h"

#include <ctime>

#include "platform/base/internet_date.h"

namespace tamsel::app {

std::string internetDateTime(std::chrono::system_clock::time_point date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, length);
}

// Zoned only; the fraction is dropped (the files keep whole seconds).
std::optional<std::chrono::system_clock::time_point> parseInternetDateTime(std::string_view text) {
  const auto date = platform::InternetDateTime::parse(text);
  const auto instant = date ? date->utcSeconds() : std::nullopt;
  if (!instant) return std::nullopt;
  return std::chrono::system_clock::time_point(*instant);
}

}  // namespace tamsel::app
