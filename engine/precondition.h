#pragma once
// A violated caller precondition is a programming error: report what was violated and stop.
// Unlike assert(), the check stays in release builds.
namespace tamsel::engine {

[[noreturn]] void preconditionFailure(const char* what);

inline void precondition(bool holds, const char* what) {
  if (!holds) preconditionFailure(what);
}

}  // namespace tamsel::engine
