#pragma once
// The buffer-cache cap as the settings' engine rows edit it: freed array buffers the array layer keeps
// for reuse, in whole megabytes under "tamsel.mlx.cacheLimitMB" (the engine reads the same key when it
// loads a pack, so the cap survives a restart). Main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/defaults/user_defaults.h"

namespace tamsel::app::settings_pages::BufferCacheLimit {

inline constexpr int64_t maximumMB = 2048;
inline constexpr int64_t stepMB = 64;

using Log = std::function<void(std::string_view)>;

// The starting value: the suite's cap (512 when unset or not a number).
int64_t initialMB(const platform::UserDefaults* suite);
// Applies `megabytes` (its whole part) live: stores it in the suite (skipped without one), sets the
// engine's cap to that many MiB (floored at 0; the cache is trimmed when it holds more) and logs
// "MLX MEMORY: buffer cache cap set to <n> MB".
void apply(double megabytes, platform::UserDefaults* suite, const Log& log);
// "<n> MB", or "None" for 0.
std::string label(double megabytes);

}  // namespace tamsel::app::settings_pages::BufferCacheLimit
