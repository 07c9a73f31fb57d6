#pragma once
// Internal: element conversion between the C++ types of two dtypes, one strided run at a time.
#include <cstring>
#include <type_traits>

#include "mx/kernels/simd.h"
#include "mx/core/strided.h"

namespace tamsel::mx::detail {

template <typename From, typename To>
inline To cast_one(From v) {
  if constexpr (std::is_same_v<To, bool>) {
    return static_cast<compute_t<From>>(v) != compute_t<From>(0);
  } else if constexpr (std::is_same_v<To, float16_t> || std::is_same_v<To, bfloat16_t>) {
    return To(static_cast<float>(static_cast<compute_t<From>>(v)));
  } else {
    return static_cast<To>(static_cast<compute_t<From>>(v));
  }
}

template <typename From, typename To>
void convert_run(const From* src, int64_t ss, To* dst, int64_t ds, int64_t n) {
  if (ss == 1 && ds == 1) {
    if constexpr (std::is_same_v<From, To>) {
      std::memcpy(dst, src, n * sizeof(To));
      return;
    } else if constexpr (std::is_same_v<From, float> && std::is_same_v<To, bfloat16_t>) {
      return simd::f32_to_bf16(src, reinterpret_cast<uint16_t*>(dst), n);
    } else if constexpr (std::is_same_v<From, bfloat16_t> && std::is_same_v<To, float>) {
      return simd::bf16_to_f32(reinterpret_cast<const uint16_t*>(src), dst, n);
    } else if constexpr (std::is_same_v<From, float> && std::is_same_v<To, float16_t>) {
      return simd::f32_to_f16(src, reinterpret_cast<uint16_t*>(dst), n);
    } else if constexpr (std::is_same_v<From, float16_t> && std::is_same_v<To, float>) {
      return simd::f16_to_f32(reinterpret_cast<const uint16_t*>(src), dst, n);
    }
  }
  for (int64_t i = 0; i < n; ++i) dst[i * ds] = cast_one<From, To>(src[i * ss]);
}

}  // namespace tamsel::mx::detail
