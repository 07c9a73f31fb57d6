#pragma once
// Internal to engine/vortel: the one decode of a 4-bit Vortel code into its bfloat16 weight, shared by
// the host reconstruction and every kernel so that all of them give the same bits. The build has
// floating-point contraction off, so the three steps below stay three separately rounded operations.
#include <bit>
#include <cstdint>

#include "mx/kernels/simd.h"

namespace tamsel::engine::vortel {
// Each kernel path has its own copy of these helpers (see mx/kernels/simd.h).
inline namespace TAMSEL_SIMD_PATH {

// t2 = (s · (q − mq)) + mx in float32, each step rounded on its own.
inline float decodedValue(uint32_t q, float s, float mq, float mx) {
  const float t0 = static_cast<float>(q) - mq;
  const float t1 = s * t0;
  return t1 + mx;
}

// The bfloat16 pattern of a float32, rounded to nearest with ties to even, in 32-bit unsigned arithmetic.
inline uint16_t bfloat16Bits(float t2) {
  const uint32_t u = std::bit_cast<uint32_t>(t2);
  return static_cast<uint16_t>((u + 0x7FFFu + ((u >> 16) & 1u)) >> 16);
}

inline float widened(uint16_t bits) { return std::bit_cast<float>(static_cast<uint32_t>(bits) << 16); }

#if TAMSEL_SIMD_AVX2
// Eight codes (as int32 lanes 0 … 15) decoded arithmetically, with the same three steps and rounding.
inline __m256 decodeArithmetic(__m256i q, __m256 s, __m256 mq, __m256 mx) {
  const __m256 t0 = _mm256_sub_ps(_mm256_cvtepi32_ps(q), mq);
  const __m256 t1 = _mm256_mul_ps(s, t0);
  const __m256i u = _mm256_castps_si256(_mm256_add_ps(t1, mx));
  const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(u, 16), _mm256_set1_epi32(1));
  const __m256i r = _mm256_add_epi32(_mm256_add_epi32(u, _mm256_set1_epi32(0x7FFF)), odd);
  return _mm256_castsi256_ps(_mm256_and_si256(r, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))));
}

// Eight codes looked up in a group's table held as two registers (entries 0 … 7 and 8 … 15).
inline __m256 lookup(__m256i q, __m256 low, __m256 high) {
  const __m256 a = _mm256_permutevar8x32_ps(low, q);
  const __m256 b = _mm256_permutevar8x32_ps(high, q);
  return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(q, 28)));
}

// The eight codes of one little-endian 32-bit code word (column 8w + i in bits 4i … 4i + 3).
inline __m256i wordCodes(uint32_t word) {
  const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  return _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(word)), shifts),
                          _mm256_set1_epi32(15));
}
#endif

// The 16 possible weights of one group (code 0 … 15), as patterns and as their float32 values.
inline void groupBits(float s, float mq, float mx, uint16_t out[16]) {
#if TAMSEL_SIMD_AVX2
  const __m256 vs = _mm256_set1_ps(s), vq = _mm256_set1_ps(mq), vx = _mm256_set1_ps(mx);
  const __m256i low = _mm256_srli_epi32(
      _mm256_castps_si256(decodeArithmetic(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), vs, vq, vx)), 16);
  const __m256i high = _mm256_srli_epi32(
      _mm256_castps_si256(decodeArithmetic(_mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15), vs, vq, vx)), 16);
  // packus works within 128-bit halves; the permute puts the four quarters back in code order.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8));
#else
  for (uint32_t q = 0; q < 16; ++q) out[q] = bfloat16Bits(decodedValue(q, s, mq, mx));
#endif
}
inline void groupValues(float s, float mq, float mx, float out[16]) {
  uint16_t bits[16];
  groupBits(s, mq, mx, bits);
  for (int q = 0; q < 16; ++q) out[q] = widened(bits[q]);
}

// Patterns of 2n columns from n (at most 64) code bytes of one group (low code first) through its table.
inline void lookupBits(const uint8_t* bytes, int n, const uint16_t table[16], uint16_t* out) {
  int j = 0;
#if TAMSEL_SIMD_AVX2
  // The table split into its low and high bytes, looked up sixteen codes at a time with a byte shuffle.
  alignas(16) uint8_t lo[16], hi[16];
  for (int q = 0; q < 16; ++q) {
    lo[q] = static_cast<uint8_t>(table[q] & 0xFF);
    hi[q] = static_cast<uint8_t>(table[q] >> 8);
  }
  const __m128i tl = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i th = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (; j + 16 <= n; j += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j));
    const __m128i cl = _mm_and_si128(b, nibble), ch = _mm_and_si128(_mm_srli_epi16(b, 4), nibble);
    const __m128i wl0 = _mm_unpacklo_epi8(_mm_shuffle_epi8(tl, cl), _mm_shuffle_epi8(th, cl));
    const __m128i wl1 = _mm_unpackhi_epi8(_mm_shuffle_epi8(tl, cl), _mm_shuffle_epi8(th, cl));
    const __m128i wh0 = _mm_unpacklo_epi8(_mm_shuffle_epi8(tl, ch), _mm_shuffle_epi8(th, ch));
    const __m128i wh1 = _mm_unpackhi_epi8(_mm_shuffle_epi8(tl, ch), _mm_shuffle_epi8(th, ch));
    __m128i* o = reinterpret_cast<__m128i*>(out + 2 * j);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(wl0, wh0));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(wl0, wh0));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(wl1, wh1));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(wl1, wh1));
  }
#endif
  for (uint16_t* o = out + 2 * j; j < n; ++j, o += 2) {
    o[0] = table[bytes[j] & 15];
    o[1] = table[bytes[j] >> 4];
  }
}

}  // namespace TAMSEL_SIMD_PATH
}  // namespace tamsel::engine::vortel
