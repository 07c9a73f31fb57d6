#pragma once
// Internal to the decoder's CPU kernels: calls fn with a typed null pointer for an element type, so a
// kernel body is written once as a template over float, float16 and bfloat16.
#include <utility>

#include "engine/precondition.h"
#include "mx/mx.h"

namespace tamsel::engine::kernels {

template <typename Fn>
decltype(auto) withFloatType(mx::Dtype dtype, Fn&& fn) {
  if (dtype == mx::float16) return fn(static_cast<mx::float16_t*>(nullptr));
  if (dtype == mx::bfloat16) return fn(static_cast<mx::bfloat16_t*>(nullptr));
  precondition(dtype == mx::float32, "decoder kernel: element type must be float32, float16 or bfloat16");
  return fn(static_cast<float*>(nullptr));
}

// Sum of a·b over n (a multiple of 8) floats, in eight lanes that the compiler keeps in one vector.
inline float dot(const float* a, const float* b, int n) {
  float lanes[8] = {};
  for (int i = 0; i < n; i += 8)
    for (int k = 0; k < 8; ++k) lanes[k] += a[i + k] * b[i + k];
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

}  // namespace tamsel::engine::kernels
