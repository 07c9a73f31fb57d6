#include "engine/vocabulary/vocabulary_date.h"

#include <cstdio>

#include "platform/base/internet_date.h"

namespace tamsel::engine::vocabulary {
std::string formatDate(Date date) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(date);
  const auto day = floor<days>(seconds);
  const year_month_day ymd{day};
  const hh_mm_ss time{seconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(time.hours().count()), int(time.minutes().count()),
                int(time.seconds().count()));
  return text;
}

std::optional<Date> parseDate(std::string_view text) {
  // Only the form formatDate writes: upper-case "T" and "Z", whole seconds, no leap second.
  if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z' || text.substr(17, 2) == "60") return std::nullopt;
  const auto written = platform::InternetDateTime::parse(text);
  // utc() is none outside the years the clock's nanoseconds hold.
  const auto instant = written ? written->utc() : std::nullopt;
  if (!instant) return std::nullopt;
  return std::chrono::time_point_cast<Date::duration>(*instant);
}

}  // namespace tamsel::engine::vocabulary
