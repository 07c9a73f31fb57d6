#include "engine/precondition.h"

#include <cstdio>
#include <cstdlib>

namespace tamsel::engine {

void preconditionFailure(const char* what) {
  std::fprintf(stderr, "precondition failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tamsel::engine
