#pragma once
// The machine's own read bandwidth, for the memory-bound products to be measured against: a read of a
// buffer far larger than the caches, threaded over mx's pool as the products are, fastest of a few
// passes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "mx/core/threads.h"

namespace tamsel::bench {

// GB/s (10⁹ bytes a second) of `bytes` read once.
inline double readBandwidth(size_t bytes = size_t(512) << 20) {
  constexpr int64_t kBlock = int64_t(1) << 20;
  const int64_t blocks = int64_t(bytes) / kBlock;
  std::vector<uint64_t> data(size_t(blocks * kBlock / 8), 1);
  std::vector<uint64_t> sums(static_cast<size_t>(blocks));
  double best = 1e30;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    mx::parallel_for(blocks, 1, [&](int64_t lo, int64_t hi) {
      for (int64_t b = lo; b < hi; ++b) {
        // Four independent chains, so that the loads, not the adds, set the pace.
        const uint64_t* p = data.data() + b * kBlock / 8;
        uint64_t s[4] = {};
        for (int64_t i = 0; i < kBlock / 8; i += 4)
          for (int j = 0; j < 4; ++j) s[j] += p[i + j];
        sums[size_t(b)] = s[0] + s[1] + s[2] + s[3];
      }
    });
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  volatile uint64_t keep = 0;
  for (uint64_t s : sums) keep = keep + s;
  return double(blocks * kBlock) / best / 1e9;
}

}  // namespace tamsel::bench
