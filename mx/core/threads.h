#pragma once
// The one thread pool behind mx's elementwise, reduction and kernel loops and its matrix products
// (OpenBLAS runs one thread inside each slice, see ops/blas.h). Loops below a size threshold run on
// the caller's thread.
#include <cstdint>
#include <functional>

namespace tamsel::mx {

// Threads that work on one loop, the caller included: TAMSEL_MX_THREADS, else a few physical cores.
int thread_count();

// Runs fn(begin, end) over [0, n) in chunks of at least `grain` items and returns when all are done.
// Every free thread takes the next chunk left; on the caller alone (the same chunks) when the pool sleeps
// and n is a few grains, when another loop holds the pool, or inside a pool loop (no caller waits).
void parallel_for(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn);

}  // namespace tamsel::mx
