#pragma once
// The dates a job record carries: UTC, kept to the millisecond, written as
// "2026-03-01T12:34:56.789" (no zone designator) and read in that form or as
// "2026-03-01T12:34:56Z" / "+01:00" (whole seconds with a zone).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tamsel::protocol {
class JSONValue;
}

namespace tamsel::link {

struct JobDate {
  std::chrono::sys_time<std::chrono::milliseconds> time{};

  static JobDate now();
  static JobDate fromMilliseconds(std::int64_t sinceEpoch) { return {std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(sinceEpoch))}; }
  // Seconds from `earlier` to this date.
  double secondsSince(const JobDate& earlier) const {
    return std::chrono::duration<double>(time - earlier.time).count();
  }
  std::string text() const;
  static std::optional<JobDate> parse(std::string_view text);

  nlohmann::json toJSON() const;
  static JobDate fromJSON(const protocol::JSONValue& json);
  auto operator<=>(const JobDate&) const = default;
};

}  // namespace tamsel::link
