#pragma once
// Checks of caller preconditions. TAMSEL_CHECK is on in every build (a violated precondition that
// guards memory must never run on); TAMSEL_DCHECK only in builds without NDEBUG, for checks too
// costly for a hot loop. A failure prints the file, the line, the condition and the message, then aborts.
#include <string_view>

namespace tamsel::platform {

[[noreturn]] void checkFailure(const char* file, int line, const char* condition, std::string_view message);

}  // namespace tamsel::platform

#define TAMSEL_CHECK(condition, ...)                                                                \
  (static_cast<bool>(condition)                                                                     \
       ? static_cast<void>(0)                                                                       \
       : ::tamsel::platform::checkFailure(__FILE__, __LINE__, #condition, std::string_view(__VA_ARGS__)))

#ifdef NDEBUG
#define TAMSEL_DCHECK(condition, ...) static_cast<void>(sizeof(static_cast<bool>(condition)))
#else
#define TAMSEL_DCHECK(condition, ...) TAMSEL_CHECK(condition, __VA_ARGS__)
#endif
