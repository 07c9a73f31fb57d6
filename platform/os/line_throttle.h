#pragma once
// LineThrottle: log lines that a peer can cause (a refusal, a connection's opening or end), at most
// one a minute of each kind, so that a flood of them adds a few lines rather than wipe the log's
// history. Each line that is written stands for the events since the last one of its kind: the
// latest as its sample, and their count.
//
// Threads: any; one mutex of its own, never held across a call out.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/clock.h"

namespace tamsel::platform {

class LineThrottle {
 public:
  explicit LineThrottle(Clock& clock, Clock::Duration interval = std::chrono::minutes(1)) : clock_(clock), interval_(interval) {}

  // Counts one event of `kind`: when a line of that kind is due, the number of events it reports
  // (this one included); none when it is not.
  std::optional<std::size_t> count(std::string_view kind = {}) {
    std::lock_guard lock(mutex_);
    auto found = kinds_.find(kind);
    if (found == kinds_.end()) found = kinds_.emplace(std::string(kind), Kind{}).first;
    Kind& entry = found->second;
    ++entry.unreported;
    const auto now = clock_.now();
    if (entry.last && now - *entry.last < interval_) return std::nullopt;
    entry.last = now;
    const std::size_t reported = entry.unreported;
    entry.unreported = 0;
    return reported;
  }

  // `line` as the sample of its kind when one is due, with the count it stands for when more than
  // itself ("… (3 like it since the last such line)"); none when it is not due.
  std::optional<std::string> sample(std::string_view kind, std::string line) {
    const auto counted = count(kind);
    if (!counted) return std::nullopt;
    if (*counted > 1) line += " (" + std::to_string(*counted) + " like it since the last such line)";
    return line;
  }

 private:
  struct Kind {
    std::size_t unreported = 0;
    std::optional<Clock::Instant> last;
  };
  Clock& clock_;
  const Clock::Duration interval_;
  std::mutex mutex_;
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace tamsel::platform
