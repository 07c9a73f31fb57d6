#pragma once
// The elapsed time the AirPlay event lines carry: seconds since `since`, to the millisecond.
#include <chrono>
#include <string>

#include "platform/base/printf_text.h"
#include "platform/os/clock.h"

namespace tamsel::player {

inline std::string airPlayElapsed(platform::Clock& clock, platform::Clock::Instant since) {
  return platform::printfText("%.3f seconds", std::chrono::duration<double>(clock.now() - since).count());
}

}  // namespace tamsel::player
