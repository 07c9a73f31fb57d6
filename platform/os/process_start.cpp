#include "platform/os/process_start.h"

#include <charconv>
#include <string>

#include "platform/base/file.h"

namespace tamsel::platform {

std::optional<std::uint64_t> processStart(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = readFileText("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  // The name (field 2) is in parentheses and may hold spaces or parentheses: the fields after the
  // last ")" are plain numbers and letters, field 3 first.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const auto end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (field == 22) {
      std::uint64_t start = 0;
      const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), start);
      if (error != std::errc{} || at != value.data() + value.size()) return std::nullopt;
      return start;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

bool processRuns(pid_t pid, std::uint64_t start) { return processStart(pid) == start; }

}  // namespace tamsel::platform
