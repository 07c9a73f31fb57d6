#include "tools/engine_check/checks/report_lines.h"

#include <unistd.h>

#include <chrono>

namespace tamsel::engine::VortelChecks {

void echo(std::string_view line, std::string_view prefix) {
  std::string whole;
  whole.reserve(prefix.size() + line.size() + 1);
  whole.append(prefix).append(line).push_back('\n');
  for (std::size_t written = 0; written < whole.size();) {
    const ssize_t n = ::write(STDERR_FILENO, whole.data() + written, whole.size() - written);
    if (n <= 0) return;
    written += std::size_t(n);
  }
}

void ReportLines::add(const std::string& line, bool echoed) {
  text += (text.empty() ? "" : "\n") + line;
  if (echoed && !prefix.empty()) echo(line, prefix);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : std::string(separator)) + item;
  return text;
}

double wallSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace tamsel::engine::VortelChecks
