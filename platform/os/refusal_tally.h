#pragma once
// RefusalTally: refusals a peer can cause, written at most once a minute (as LineThrottle does) in a
// line that counts them by reason and by source since the last one, so that one refusal of one kind
// from one address is never reported as the thousand of another kind from another address beside it.
// What it holds is bounded whatever a flood sends: `namedReasons` reasons, and for each
// `trackedSources` source counters kept as a space-saving count (a new source takes the smallest
// counter over and inherits its count, which bounds how far that count may be over), so that a source
// sending more than one refusal in `trackedSources` of its reason keeps a counter however many decoys
// came first; a line names the `shownSources` sources of a reason that were refused most.
//
// Threads: any; one mutex of its own, never held across a call out.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/clock.h"

namespace tamsel::platform {

class RefusalTally {
 public:
  static constexpr std::size_t namedReasons = 16;
  static constexpr std::size_t trackedSources = 64;
  static constexpr std::size_t shownSources = 3;

  explicit RefusalTally(Clock& clock, Clock::Duration interval = std::chrono::minutes(1)) : clock_(clock), interval_(interval) {}

  struct Line {
    std::size_t count = 0;  // the refusals the line stands for, this one included
    // By reason, most first: "REASON (from S)" for one reason, else "N for REASON (a from S1, b from
    // S2, c from 4 other sources); M for …". A source left empty is not named.
    std::string text;
  };

  // Counts one refusal for `reason` from `source`; the line when one is due, none when it is not.
  std::optional<Line> count(std::string_view reason, std::string_view source = {});

 private:
  struct Source {
    std::string name;
    std::size_t count = 0;
    std::size_t over = 0;  // how many of `count` may be other sources', inherited with the counter
  };
  struct Reason {
    std::string text;
    std::size_t count = 0;
    std::vector<Source> sources;  // at most trackedSources; their counts add up to `count`
    bool replaced = false;        // a counter has changed hands, so the sources behind the rest are unknown
  };
  Clock& clock_;
  const Clock::Duration interval_;
  std::mutex mutex_;
  std::optional<Clock::Instant> last_;
  std::vector<Reason> reasons_;  // since the last line; at most namedReasons, then "other reasons"
  std::size_t otherReasons_ = 0;

  std::string textLocked() const;
};

}  // namespace tamsel::platform
