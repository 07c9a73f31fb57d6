#pragma once
// The one thread pool behind mx's elementwise, reduction and kernel loops and its matrix products
// (OpenBLAS runs one thread inside each slice, see ops/blas.h). Loops below a size threshold run on
// the caller's thread.
#include <cstdint>
#include <functional>
#include <string>

namespace tamsel::mx {

// Threads that work on one loop, the caller included: TAMSEL_MX_THREADS, else the physical cores this
// process may run on, at most the few that a streaming pulse's short loops gain from.
int thread_count();
// Where thread_count() came from, for the start-up log: "TAMSEL_MX_THREADS=6", "default: at most 4,
// 15 physical cores allowed".
std::string thread_count_origin();

// Runs fn(begin, end) over [0, n) in chunks of at least `grain` items and returns when all are done.
// Every thread, the caller first, takes the next chunk left until none is, so a thread the scheduler
// put aside holds up only the chunk it runs; a chunk's bounds follow from its start alone, whichever
// thread takes it. Runs on the caller alone when one chunk covers n, when the pool sleeps and the loop
// is only a few grains, when another loop holds the pool, or when called from inside a pool loop, so
// nested and concurrent callers never wait on each other.
void parallel_for(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn);

}  // namespace tamsel::mx
