#pragma once
// The encoder kernels' element types: calls f.template operator()<T>() for float32, float16 and bfloat16.
#include "platform/base/check.h"
#include "mx/mx.h"

namespace tamsel::engine {

template <typename F>
decltype(auto) dispatchEncoderFloat(mx::Dtype dtype, F&& f) {
  if (dtype == mx::float16) return f.template operator()<mx::float16_t>();
  if (dtype == mx::bfloat16) return f.template operator()<mx::bfloat16_t>();
  TAMSEL_CHECK(dtype == mx::float32, "encoder kernels take float32, float16 or bfloat16 arrays");
  return f.template operator()<float>();
}

}  // namespace tamsel::engine
