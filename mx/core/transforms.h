#pragma once
// mlx's evaluation and compilation calls. Evaluation here is eager, so they cost nothing: eval and
// async_eval return at once, and compile returns the function it was given.
#include <functional>
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx {

inline void eval(const std::vector<array>&) {}
template <typename... A>
void eval(const A&...) {}
inline void async_eval(const std::vector<array>&) {}
template <typename... A>
void async_eval(const A&...) {}
// Waits for work queued on a stream; nothing is ever queued.
inline void synchronize(StreamOrDevice = {}) {}

using CompiledFunction = std::function<std::vector<array>(const std::vector<array>&)>;
inline CompiledFunction compile(CompiledFunction fun, bool shapeless = false) {
  (void)shapeless;
  return fun;
}
template <typename F>
F compile(F fun, bool shapeless = false) {
  (void)shapeless;
  return fun;
}
inline void disable_compile() {}
inline void enable_compile() {}

}  // namespace tamsel::mx
