// Feeds GCC's edge hook (-fsanitize-coverage=trace-pc) into AFL++'s coverage map. Debian's AFL++
// GCC plugin refuses this g++ (it was built against another Debian revision of GCC 12), and clang
// cannot compile the code against g++ 12's C++23 library, so the targets are built by g++ itself
// with this hook, linked with AFL++'s runtime and its libFuzzer-style driver.
#include <cstdint>

extern "C" std::uint8_t* __afl_area_ptr;

namespace {
// The previous block of this thread, shifted so that A→B and B→A count apart (AFL's edge scheme).
thread_local std::uintptr_t previousBlock = 0;
}  // namespace

// The hook itself is not instrumented: it would call itself.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  const auto site = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t block = (site ^ (site >> 16)) & 0xFFFF;  // the map holds 64 Ki counters
  __afl_area_ptr[block ^ previousBlock]++;
  previousBlock = block >> 1;
}
