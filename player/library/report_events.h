#pragma once
// ReportEvents: the process-wide sink of the media library's report lines ("REPORT " + line), for a
// host such as a diagnostics tool. Unset at start; set and called from any thread.
#include <functional>
#include <string>

namespace tamsel::player {

struct ReportEvents {
  using Sink = std::function<void(const std::string&)>;
  static void setSink(Sink sink);
  // Passes `line` to the sink when one is set.
  static void send(const std::string& line);
};

}  // namespace tamsel::player
