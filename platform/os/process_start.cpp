#include "platform/os/process_start.h"

#include <charconv>
#include <string>

#include "platform/base/file.h"

namespace tamsel::platform {

namespace {

struct Stat {
  char state = '?';
  std::uint64_t start = 0;
};

std::optional<Stat> readStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = readFileText("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  // The name (field 2) is in parentheses and may hold spaces or parentheses: the fields after the
  // last ")" are plain, field 3 (the state) first.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  Stat read;
  for (int field = 3; field <= 22; ++field) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const auto end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (field == 3) read.state = value.empty() ? '?' : value.front();
    if (field == 22) {
      const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), read.start);
      if (error != std::errc{} || at != value.data() + value.size()) return std::nullopt;
      return read;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> processStart(pid_t pid) {
  auto stat = readStat(pid);
  if (!stat) return std::nullopt;
  return stat->start;
}

bool processRuns(pid_t pid, std::uint64_t start) {
  auto stat = readStat(pid);
  // An exited process whose parent has not reaped it yet (a zombie) runs no more.
  return stat && stat->start == start && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace tamsel::platform
