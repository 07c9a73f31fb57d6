#pragma once
// The plain-text log that both programs write to one shared file, one line per call:
// "<local time with microseconds and GMT offset>  INFO <PREFIX>: <message>".
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::common {

// One log file and its single older generation ("<name>.1" beside it). Any number of writers in any
// number of processes may append at once: each line is written whole under an advisory lock on the
// file, and the lock also keeps two writers from rotating the same generation twice.
class LogFile {
 public:
  // A file above this size is moved aside before the next line; a file of exactly this size still
  // takes one more line.
  static constexpr std::uint64_t rotationThreshold = 8 * 1024 * 1024;

  explicit LogFile(std::filesystem::path path);

  // Appends `line` as it is. Never fails: a line that cannot be written (a full disk) is dropped
  // whole, and the system journal told once until a line goes in again.
  void append(std::string_view line) const;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& rotatedPath() const { return rotatedPath_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path rotatedPath_;
  mutable std::atomic<bool> failing_ = false;
};

// The parts of one timestamp as the user's calendar gives them.
struct TimestampParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long nanosecond = 0;
  int offsetSeconds = 0;  // from GMT, east positive
};
// "2026-03-05T09:07:02.004512+01:00": microseconds truncated, offset as sign, hours and minutes.
std::string formatTimestamp(const TimestampParts& parts);
// "<timestamp>  INFO <prefix>: <message>\n"
std::string logLine(std::string_view timestamp, std::string_view prefix, std::string_view message);
// "true" or "false": how log lines write a flag.
std::string flag(bool value);

namespace TamselLog {
// The app group whose container holds the log: TamselIdentity::appGroup().
const std::string& appGroup();
// The file write() appends to: "tamsel.log" in the app-group container, or in this user's runtime or
// state folder when there is no container; none when this user has no such folder.
std::optional<std::filesystem::path> path();
// Writes one line with `prefix` ("APP" in the application, "IME" in the input method) to
// "tamsel.log" in the app-group container, or in this user's runtime or state folder when there is
// no container. Callable from any thread; returns nothing and never reports a failure.
void write(std::string_view prefix, std::string_view message);
// The local time now, formatted as above.
std::string timestamp();
}  // namespace TamselLog

}  // namespace tamsel::common
