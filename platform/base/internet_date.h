#pragma once
// Internet date-times (RFC 3339) as reports, job records and media servers write them:
// "2026-12-19T10:00:02Z", "2026-03-01T12:34:56.789", "2024-05-01T12:30:00.1234567+02:00". The reader
// hands back what was written, so that each format keeps its own rules on the zone and the fraction.
// "T" and "Z" may be lower case; a second of 60 (a leap second) reads as the next minute's first.
#include <chrono>
#include <optional>
#include <string_view>

namespace tamsel::platform {

struct InternetDateTime {
  std::chrono::sys_seconds written{};           // the date and time of day as written, before the zone
  std::chrono::nanoseconds fraction{};          // of the second, to the nanosecond (later digits dropped)
  int fractionDigits = 0;                       // how many were written; 0: no fraction
  std::optional<std::chrono::minutes> offset{};  // the zone's offset east of UTC ("Z": 0); none: no zone

  // The instant in UTC to the second (the fraction dropped); none for a date-time without a zone.
  std::optional<std::chrono::sys_seconds> utcSeconds() const;
  // The instant in UTC with its fraction; none without a zone, and none outside what nanoseconds
  // since 1970 hold (before 1678 or after 2261: media servers write "0001-01-01T00:00:00Z" for none).
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> utc() const;

  // "YYYY-MM-DDTHH:MM:SS", then optionally "." and at least one digit, then optionally "Z" or
  // "±HH:MM", and nothing else; none for any other text or an impossible date or time.
  static std::optional<InternetDateTime> parse(std::string_view text);
};

}  // namespace tamsel::platform
