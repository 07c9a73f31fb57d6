#pragma once
// How long a piece of work took, as the work records count it: seconds on the steady clock.
#include <chrono>

namespace tamsel::engine {

double secondsSince(std::chrono::steady_clock::time_point start);

}  // namespace tamsel::engine
