#pragma once
// Small pieces every pulse loop uses: a range of rows of a [batch, rows, width] array, and the
// monotonic clock in seconds for the loops' profile counters.
#include <chrono>
#include <cstdint>

#include "mx/mx.h"
#include "platform/os/clock.h"

namespace tamsel::engine::pulse {

inline mx::array rowRange(const mx::array& a, int64_t first, int64_t end) {
  return mx::slice(a, {0, int32_t(first), 0}, {a.shape(0), int32_t(end), a.shape(2)});
}

inline double now() {
  return std::chrono::duration<double>(platform::Clock::monotonic().now().time_since_epoch()).count();
}

}  // namespace tamsel::engine::pulse
