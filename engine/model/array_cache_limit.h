#pragma once
// The array layer's buffer-cache limit that every loaded speech model shares (536,870,912 bytes unless
// changed). The streaming service sets it and the offline recogniser applies it when built; it lives
// here, the highest area both reach.
#include <cstddef>
#include <cstdint>

namespace tamsel::engine {

size_t arrayCacheLimitBytes();
// Stores max(bytes, 0), sets the array layer's cache limit and trims the cache when it holds more.
void setArrayCacheLimit(int64_t bytes);

}  // namespace tamsel::engine
