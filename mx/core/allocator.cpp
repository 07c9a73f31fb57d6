#include "mx/core/allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamsel::mx {
namespace {

constexpr size_t kCacheMinimum = 16 * 1024;

struct State {
  std::mutex mutex;
  std::atomic<size_t> active{0};
  std::atomic<size_t> peak{0};
  size_t cached = 0;
  size_t cache_limit = size_t(1) << 30;
  size_t memory_limit = size_t(16) << 30;
  std::unordered_map<size_t, std::vector<void*>> free_blocks;  // by rounded size
};

State& state() {
  static State* s = new State();  // never destroyed: arrays may outlive static destruction order
  return *s;
}

// Large blocks (a model's weights, long activations) go on 2 MiB pages: a product streams them from
// memory, and on 4 KiB pages it pays a page walk every 4 KiB (dear under a hypervisor) and the
// hardware prefetcher stops at each page's end.
constexpr size_t kHugeMinimum = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

size_t rounded(size_t n) {
  if (n < kCacheMinimum) return (n + 63) & ~size_t(63);
  if (n >= kHugeMinimum) return (n + kHugePage - 1) & ~(kHugePage - 1);
  return (n + 4095) & ~size_t(4095);
}

void* allocate(size_t r) {
  if (r < kHugeMinimum) return std::aligned_alloc(64, r);
  void* p = std::aligned_alloc(kHugePage, r);
  if (p) ::madvise(p, r, MADV_HUGEPAGE);  // a hint: without it the block still works
  return p;
}

void note_active(State& s, size_t add) {
  size_t now = s.active.fetch_add(add) + add;
  size_t peak = s.peak.load();
  while (now > peak && !s.peak.compare_exchange_weak(peak, now)) {
  }
}

void trim(State& s, size_t limit) {
  // Called with the mutex held.
  for (auto it = s.free_blocks.begin(); it != s.free_blocks.end() && s.cached > limit;) {
    while (!it->second.empty() && s.cached > limit) {
      std::free(it->second.back());
      it->second.pop_back();
      s.cached -= it->first;
    }
    it = it->second.empty() ? s.free_blocks.erase(it) : std::next(it);
  }
}

}  // namespace

namespace allocator {

void* malloc(size_t n) {
  State& s = state();
  size_t r = rounded(std::max<size_t>(n, 1));
  if (r >= kCacheMinimum) {
    std::lock_guard lock(s.mutex);
    auto it = s.free_blocks.find(r);
    if (it != s.free_blocks.end() && !it->second.empty()) {
      void* p = it->second.back();
      it->second.pop_back();
      s.cached -= r;
      note_active(s, r);
      return p;
    }
  }
  void* p = allocate(r);
  if (!p) {
    clear_cache();
    p = allocate(r);
    if (!p) throw std::bad_alloc();
  }
  note_active(s, r);
  return p;
}

void free(void* p, size_t n) {
  if (!p) return;
  State& s = state();
  size_t r = rounded(std::max<size_t>(n, 1));
  s.active.fetch_sub(r);
  if (r >= kCacheMinimum) {
    std::lock_guard lock(s.mutex);
    if (s.cached + r <= s.cache_limit) {
      s.free_blocks[r].push_back(p);
      s.cached += r;
      return;
    }
  }
  std::free(p);
}

}  // namespace allocator

size_t get_active_memory() { return state().active.load(); }
size_t get_peak_memory() { return state().peak.load(); }
void reset_peak_memory() { state().peak.store(state().active.load()); }
size_t get_cache_memory() {
  std::lock_guard lock(state().mutex);
  return state().cached;
}
size_t set_cache_limit(size_t limit) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  size_t previous = s.cache_limit;
  s.cache_limit = limit;
  trim(s, limit);
  return previous;
}
size_t set_memory_limit(size_t limit) {
  std::lock_guard lock(state().mutex);
  return std::exchange(state().memory_limit, limit);
}
size_t get_memory_limit() {
  std::lock_guard lock(state().mutex);
  return state().memory_limit;
}
void clear_cache() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  trim(s, 0);
}

}  // namespace tamsel::mx
