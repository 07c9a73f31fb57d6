#pragma once
// TamselLogCommand: the "logs" mode of the application's executable. It prints the lines of the shared
// text log (TamselLog: the rotated file's older lines first), filtered by time (--since) and by an ICU
// regular expression (--grep), optionally only the last N that pass both (--tail), and with --follow
// keeps printing new lines as the log grows until the process is interrupted. The process entry asks
// it first, before any other mode. Stateless apart from one run; reads files only.
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::app::TamselLogCommand {

using Moment = std::chrono::system_clock::time_point;

// The process's whole argument list, the executable first. None unless the second argument is exactly
// "logs"; then the command runs and this is its exit status: 0 after a listing, "--path" or "--help", 2
// after an argument error (the report on standard error, nothing on standard output). With "--follow"
// it never returns.
std::optional<int> runIfRequested(std::span<const std::string> arguments);

// A "--since" value: a duration back from `now` ("90s", "10m", "1.5h"; a negative one lies ahead), or
// an hour and minute of today in the C library's local time zone ("9:30", "10:x:30": pieces between
// colons that are no whole number are skipped; exactly two must remain). A time that the day skips
// (a daylight-saving gap) moves to the first time after the gap; one that it repeats takes the first.
// None for anything else ("10", "2d", "9:30:15").
std::optional<Moment> parseSince(std::string_view text, Moment now);
std::optional<Moment> parseSince(std::string_view text);

// The local moment a log line starts with ("yyyy-MM-ddTHH:mm:ss", the whole second; the microseconds
// and GMT offset after it are not read), or none when its first 19 characters are no such time.
std::optional<Moment> lineMoment(std::string_view line);

}  // namespace tamsel::app::TamselLogCommand
