#pragma once
// Internal to the decoder's CPU kernels: calls fn with a typed null pointer for an element type, so a
// kernel body is written once as a template over float, float16 and bfloat16.
#include <cstdint>
#include <utility>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "platform/base/check.h"
#include "mx/mx.h"

namespace tamsel::engine::kernels {

template <typename Fn>
decltype(auto) withFloatType(mx::Dtype dtype, Fn&& fn) {
  if (dtype == mx::float16) return fn(static_cast<mx::float16_t*>(nullptr));
  if (dtype == mx::bfloat16) return fn(static_cast<mx::bfloat16_t*>(nullptr));
  TAMSEL_CHECK(dtype == mx::float32, "decoder kernel: element type must be float32, float16 or bfloat16");
  return fn(static_cast<float*>(nullptr));
}

// Sum of a·b over n (a multiple of 8) floats, accumulated in eight lanes.
inline float dot(const float* a, const float* b, int n) {
  float lanes[8] = {};
#if defined(__AVX2__)
  __m256 s = _mm256_setzero_ps();
  for (int i = 0; i < n; i += 8) s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  _mm256_storeu_ps(lanes, s);
#else
  for (int i = 0; i < n; i += 8)
    for (int k = 0; k < 8; ++k) lanes[k] += a[i + k] * b[i + k];
#endif
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

// acc = acc·c + p·v over n (a multiple of 8) floats: one step of an online softmax.
inline void scaleAdd(float* acc, float c, float p, const float* v, int n) {
#if defined(__AVX2__)
  const __m256 vc = _mm256_set1_ps(c), vp = _mm256_set1_ps(p);
  for (int i = 0; i < n; i += 8) {
    __m256 a = _mm256_mul_ps(_mm256_loadu_ps(acc + i), vc);
    _mm256_storeu_ps(acc + i, _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(v + i), vp)));
  }
#else
  for (int i = 0; i < n; ++i) acc[i] = acc[i] * c + p * v[i];
#endif
}

// n (a multiple of 8) elements converted to float.
inline void toFloat(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i];
}
inline void toFloat(const mx::float16_t* src, float* dst, int n) {
#if defined(__F16C__) && defined(__AVX2__)
  for (int i = 0; i < n; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
#else
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
#endif
}
inline void toFloat(const mx::bfloat16_t* src, float* dst, int n) {
#if defined(__AVX2__)
  for (int i = 0; i < n; i += 8) {
    __m256i w = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    _mm256_storeu_ps(dst + i, _mm256_castsi256_ps(_mm256_slli_epi32(w, 16)));
  }
#else
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
#endif
}

}  // namespace tamsel::engine::kernels
