#pragma once
// A file job's progress as tamsel-transcribe writes it on standard error: on a terminal one bar
// rewritten in place ("\r[##########..........] 3 of about 9 windows"), otherwise one line per
// committed window ("tamsel-transcribe: 3 windows of about 9 transcribed"), so that a log or a pipe
// gets whole lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::link {

class JobProgress {
 public:
  explicit JobProgress(bool terminal) : terminal_(terminal) {}

  // What to write for the job's latest counts (the estimate may be absent, or below the count while the
  // job runs past it); empty when nothing changed. The bar is drawn from the first call, 0 windows
  // included; the lines start at the first window.
  std::string update(std::uint32_t committed, std::optional<std::uint32_t> totalEstimate);
  // Ends the bar's line before another line is written; empty when no bar is drawn.
  std::string end();

  static constexpr int barWidth = 30;

 private:
  bool terminal_;
  bool drawn_ = false;
  std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> last_;
  std::size_t lastWidth_ = 0;
};

}  // namespace tamsel::link
