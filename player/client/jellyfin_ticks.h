#pragma once
// The media server's unit of time: ticks of 100 nanoseconds, 10,000,000 to the second. Every record
// field whose name ends in `Ticks` holds them.
#include <cstdint>

namespace tamsel::player::JellyfinTicks {

inline constexpr double perSecond = 10'000'000.0;

// Seconds to ticks, rounded to the nearest tick with halves away from zero. A value whose tick
// count does not fit 64 bits is clamped to the int64 range and NaN gives 0, so that no caller's
// odd number can reach an undefined conversion.
std::int64_t ticks(double seconds);
// Ticks to seconds (a division, so that 12,345,678 ticks are exactly 1.2345678 s).
double seconds(std::int64_t ticks);

}  // namespace tamsel::player::JellyfinTicks
