#pragma once
// Internal: walking several arrays of one shape with their own strides.
#include <array>
#include <cstdint>
#include <utility>

#include "mx/core/array.h"
#include "mx/core/threads.h"
#include "mx/kernels/dtype_dispatch.h"

namespace tamsel::mx::detail {

// The type arithmetic on T runs in: float for the 16-bit floats, T otherwise.
template <typename T>
struct Compute {
  using type = T;
};
template <>
struct Compute<float16_t> {
  using type = float;
};
template <>
struct Compute<bfloat16_t> {
  using type = float;
};
template <typename T>
using compute_t = typename Compute<T>::type;

// A shape with N stride lists, after merging axes that every operand walks contiguously and dropping
// axes of size 1.
template <size_t N>
struct Layout {
  Shape shape;
  std::array<Strides, N> strides;
};

template <size_t N>
Layout<N> collapse(const Shape& shape, const std::array<const Strides*, N>& strides) {
  Layout<N> out;
  for (size_t d = 0; d < shape.size(); ++d) {
    if (shape[d] == 1) continue;
    if (!out.shape.empty()) {
      bool merge = true;
      for (size_t k = 0; k < N; ++k) {
        if (out.strides[k].back() != (*strides[k])[d] * shape[d]) merge = false;
      }
      if (merge) {
        out.shape.back() *= shape[d];
        for (size_t k = 0; k < N; ++k) out.strides[k].back() = (*strides[k])[d];
        continue;
      }
    }
    out.shape.push_back(shape[d]);
    for (size_t k = 0; k < N; ++k) out.strides[k].push_back((*strides[k])[d]);
  }
  return out;
}

// Calls fn(offsets, n, inner) for each innermost run of the layout in row-major order: offsets are the
// element offsets of the run's first element per operand, inner the per-operand stride along the run.
// Runs are spread over the pool when the layout has at least `parallel_min` elements.
template <size_t N, typename F>
void for_each_run(const Layout<N>& layout, F&& fn, int64_t parallel_min = 1 << 16) {
  const Shape& shape = layout.shape;
  int nd = static_cast<int>(shape.size());
  if (nd == 0) {
    std::array<int64_t, N> zero{};
    fn(zero, int64_t(1), zero);
    return;
  }
  int64_t inner = shape[nd - 1];
  std::array<int64_t, N> inner_strides;
  for (size_t k = 0; k < N; ++k) inner_strides[k] = layout.strides[k][nd - 1];
  int64_t outer = 1;
  for (int d = 0; d < nd - 1; ++d) outer *= shape[d];
  auto run_range = [&](int64_t begin, int64_t end) {
    // Multi-index of row `begin` over the outer axes.
    std::vector<int64_t> idx(std::max(nd - 1, 0));
    std::array<int64_t, N> off{};
    int64_t r = begin;
    for (int d = nd - 2; d >= 0; --d) {
      idx[d] = r % shape[d];
      r /= shape[d];
      for (size_t k = 0; k < N; ++k) off[k] += idx[d] * layout.strides[k][d];
    }
    for (int64_t row = begin; row < end; ++row) {
      fn(off, inner, inner_strides);
      for (int d = nd - 2; d >= 0; --d) {
        if (++idx[d] < shape[d]) {
          for (size_t k = 0; k < N; ++k) off[k] += layout.strides[k][d];
          break;
        }
        idx[d] = 0;
        for (size_t k = 0; k < N; ++k) off[k] -= (shape[d] - 1) * layout.strides[k][d];
      }
    }
  };
  int64_t total = outer * inner;
  if (total >= parallel_min && outer > 1) {
    int64_t grain = std::max<int64_t>(1, (parallel_min / 2) / std::max<int64_t>(inner, 1));
    parallel_for(outer, grain, run_range);
  } else {
    run_range(0, outer);
  }
}

}  // namespace tamsel::mx::detail
