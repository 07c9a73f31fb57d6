#include "engine/timing/elapsed_seconds.h"

namespace tamsel::engine {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tamsel::engine
