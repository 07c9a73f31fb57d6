#pragma once
// VortelChecks, the reports' pieces: a report's lines joined by "\n" and echoed as they are added, the
// echo itself, texts joined by a separator, and the wall-clock seconds the timings read.
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::engine::VortelChecks {

// prefix, line and "\n" to standard error in one write.
void echo(std::string_view line, std::string_view prefix);

struct ReportLines {
  std::string prefix;  // the echo's; empty: nothing is echoed
  std::string text;
  void add(const std::string& line, bool echoed = true);
};

std::string joined(const std::vector<std::string>& items, std::string_view separator);

// Seconds on the monotonic clock.
double wallSeconds();

}  // namespace tamsel::engine::VortelChecks
