#pragma once
// A violated caller precondition of the async layer: always checked, then the program stops.
#include <cstdio>
#include <cstdlib>

namespace tamsel::platform::async::detail {

[[noreturn]] inline void preconditionFailed(const char* file, int line, const char* message) {
  std::fprintf(stderr, "%s:%d: %s\n", file, line, message);
  std::abort();
}

}  // namespace tamsel::platform::async::detail

#define TAMSEL_ASYNC_REQUIRE(condition, message) \
  ((condition) ? static_cast<void>(0) : ::tamsel::platform::async::detail::preconditionFailed(__FILE__, __LINE__, message))
