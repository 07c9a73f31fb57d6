#pragma once
// The mx buffer allocator and mlx's memory calls. Freed blocks of at least 16 KiB are kept in a cache
// (up to the cache limit) and handed out again for the same size, so the steady state of a model step
// allocates nothing from the system; every figure reported is the real byte count of live or cached blocks.
#include <cstddef>

namespace tamsel::mx {

namespace allocator {
// 64-byte aligned storage for n bytes (n may be 0).
void* malloc(size_t n);
void free(void* p, size_t n);
}  // namespace allocator

// Bytes held by live arrays made by mx (memory mapped from files is not counted).
size_t get_active_memory();
// Largest get_active_memory() since start or the last reset_peak_memory().
size_t get_peak_memory();
void reset_peak_memory();
// Bytes of freed blocks kept for reuse.
size_t get_cache_memory();
// Sets the most bytes the cache keeps (trimming it now) and returns the previous limit.
size_t set_cache_limit(size_t limit);
// Bookkeeping only (nothing is refused): sets and returns the previous memory limit.
size_t set_memory_limit(size_t limit);
size_t get_memory_limit();
// Returns every cached block to the system.
void clear_cache();

// The same calls under mlx's older names.
namespace metal {
inline size_t get_active_memory() { return mx::get_active_memory(); }
inline size_t get_peak_memory() { return mx::get_peak_memory(); }
inline size_t get_cache_memory() { return mx::get_cache_memory(); }
inline size_t set_cache_limit(size_t limit) { return mx::set_cache_limit(limit); }
inline size_t set_memory_limit(size_t limit) { return mx::set_memory_limit(limit); }
inline void clear_cache() { mx::clear_cache(); }
inline void reset_peak_memory() { mx::reset_peak_memory(); }
}  // namespace metal

}  // namespace tamsel::mx
