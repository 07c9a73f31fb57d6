#pragma once
// Waiting for processes named by pidfds to end, with the deadline on a platform::Clock (a test's
// ManualClock ends the wait when it is advanced). A pidfd turns readable once its process has
// ended, also before it is reaped, so an ended child that is still a zombie counts as ended.
#include <span>

#include "platform/os/clock.h"

namespace tamsel::platform {

// Whether the process behind `pidfd` has ended (an invalid pidfd counts as ended).
bool processEnded(int pidfd);

// Waits until every process behind `pidfds` has ended or `clock` reaches `deadline`; true when all
// have ended.
bool waitForProcessesToEnd(std::span<const int> pidfds, Clock& clock, Clock::Instant deadline);

}  // namespace tamsel::platform
