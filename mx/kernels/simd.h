#pragma once
// The kernels' SIMD vocabulary, one section per instruction set: AVX-512 (with VNNI and BF16 where the
// path has them), AVX2 (with FMA and F16C), and the portable form that every build has; and Vec<W>, the
// vector type a kernel is written once over, its 256-bit and 512-bit forms side by side. A translation
// unit gets the sections its compile flags allow; the kernels that are built once per instruction set
// (isa.h) include this header in each variant, so one source serves every path. Every helper gives the same bits on every path where a
// comment does not say otherwise (the reductions name their order).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "mx/core/dtype.h"

#if defined(__AVX2__) && defined(__FMA__) && defined(__F16C__)
#define TAMSEL_SIMD_AVX2 1
#endif
#if TAMSEL_SIMD_AVX2 && defined(__AVX512F__) && defined(__AVX512BW__)
#define TAMSEL_SIMD_AVX512 1
#endif
// The avx512bf16 path's integer (VNNI) and bfloat16 dot products.
#if TAMSEL_SIMD_AVX512 && defined(__AVX512VNNI__) && defined(__AVX512BF16__)
#define TAMSEL_SIMD_AVX512BF16 1
#endif
#if TAMSEL_SIMD_AVX2
#include <immintrin.h>
#endif

// Each per-path build of a kernel gets its own copies of these helpers (an inline namespace per path),
// so the linker never hands one path the code of another.
#if defined(TAMSEL_KERNEL_ISA)
#define TAMSEL_SIMD_PATH TAMSEL_KERNEL_ISA
#else
#define TAMSEL_SIMD_PATH build_flags
#endif

namespace tamsel::mx::simd {
inline namespace TAMSEL_SIMD_PATH {

// ---------------------------------------------------------------- portable

// The sum of eight lanes in the order ((0+4)+(1+5)) + ((2+6)+(3+7)), which hsum_lanes repeats.
inline float lane_sum(const float l[8]) { return ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7])); }

// A register block's sums (vectors of any width) to and from memory, acc[r·rs + p·ps]. Unrolled in full: as a loop, GCC keeps
// a second copy of the block on the stack and copies it in and out around every pass.
template <typename T, int R, int P>
[[gnu::always_inline]] inline void block_load(const T* acc, int64_t rs, int64_t ps, T (&a)[R][P]) {
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) a[r][p] = acc[r * rs + p * ps];
}
template <typename T, int R, int P>
[[gnu::always_inline]] inline void block_store(T* acc, int64_t rs, int64_t ps, const T (&a)[R][P]) {
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) acc[r * rs + p * ps] = a[r][p];
}

// ---------------------------------------------------------------- AVX-512

#if TAMSEL_SIMD_AVX512
// GCC 12 flags the undefined pass-through operand inside these intrinsics as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
inline void bf16_to_f32_16(const uint16_t* src, float* dst) {
  const __m512i w = _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src))), 16);
  _mm512_storeu_ps(dst, _mm512_castsi512_ps(w));
}
// Round to nearest even in integer arithmetic, NaN to the quiet 0x7fc0 (as bfloat16_t::from_float).
inline void f32_to_bf16_16(const float* src, uint16_t* dst) {
  const __m512 v = _mm512_loadu_ps(src);
  const __m512i u = _mm512_castps_si512(v);
  const __m512i odd = _mm512_and_si512(_mm512_srli_epi32(u, 16), _mm512_set1_epi32(1));
  __m512i r = _mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(u, _mm512_set1_epi32(0x7fff)), odd), 16);
  r = _mm512_mask_mov_epi32(r, _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q), _mm512_set1_epi32(0x7fc0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_cvtepi32_epi16(r));
}
inline void f16_to_f32_16(const uint16_t* src, float* dst) {
  _mm512_storeu_ps(dst, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src))));
}
inline void f32_to_f16_16(const float* src, uint16_t* dst) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_cvtps_ph(_mm512_loadu_ps(src), _MM_FROUND_TO_NEAREST_INT));
}
#pragma GCC diagnostic pop
#endif

// ---------------------------------------------------------------- AVX2

#if TAMSEL_SIMD_AVX2
// Eight elements of type T (float, bfloat16_t or float16_t) as float32.
template <typename T>
inline __m256 load8(const T* p) {
  if constexpr (std::is_same_v<T, float>) {
    return _mm256_loadu_ps(p);
  } else if constexpr (std::is_same_v<T, bfloat16_t>) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
  } else {
    static_assert(std::is_same_v<T, float16_t>);
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
}

// The sum of eight lanes by halving: ((0+4)+(2+6)) + ((1+5)+(3+7)).
inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}

// hsum of each of eight vectors at once, in hsum's order (lanes i and i + 4, then those sums two apart,
// then the last two), lane i of the result v[i]'s sum: about a third of the instructions of eight hsums.
inline __m256 hsum_each8(const __m256 (&v)[8]) {
  __m256 s[4];
  for (int j = 0; j < 4; ++j)  // [v[2j] lanes i + (i + 4) | v[2j + 1]'s]
    s[j] = _mm256_add_ps(_mm256_permute2f128_ps(v[2 * j], v[2 * j + 1], 0x20),
                         _mm256_permute2f128_ps(v[2 * j], v[2 * j + 1], 0x31));
  __m256 t[2];
  for (int j = 0; j < 2; ++j)  // [v[4j]: s0 + s2, s1 + s3, v[4j + 2]'s | v[4j + 1]'s, v[4j + 3]'s]
    t[j] = _mm256_add_ps(_mm256_shuffle_ps(s[2 * j], s[2 * j + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(s[2 * j], s[2 * j + 1], _MM_SHUFFLE(3, 2, 3, 2)));
  // [v0, v2, v4, v6 | v1, v3, v5, v7], then in order.
  const __m256 r = _mm256_add_ps(_mm256_shuffle_ps(t[0], t[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                 _mm256_shuffle_ps(t[0], t[1], _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_permutevar8x32_ps(r, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The sum of eight lanes in lane_sum's order, for kernels whose portable path must give the same bits.
inline float hsum_lanes(__m256 v) {
  alignas(32) float l[8];
  _mm256_store_ps(l, v);
  return lane_sum(l);
}

// The lane sums of up to eight vectors at once (a[i] for i < n, the rest taken as zero), in lane_sum's order.
inline __m256 hsum8(const __m256* a, int n) {
  __m256 v[8];
  for (int i = 0; i < 8; ++i) v[i] = i < n ? a[i] : _mm256_setzero_ps();
  const __m256 t0 = _mm256_hadd_ps(_mm256_hadd_ps(v[0], v[1]), _mm256_hadd_ps(v[2], v[3]));
  const __m256 t1 = _mm256_hadd_ps(_mm256_hadd_ps(v[4], v[5]), _mm256_hadd_ps(v[6], v[7]));
  return _mm256_add_ps(_mm256_permute2f128_ps(t0, t1, 0x20), _mm256_permute2f128_ps(t0, t1, 0x31));
}

// r[i] lane c → r[c] lane i: three stages of shuffles (an 8 × 8 transposition).
[[gnu::always_inline]] inline void transpose8(__m256 (&r)[8]) {
  __m256 t[8], u[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm256_unpacklo_ps(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_ps(r[2 * k], r[2 * k + 1]);
  }
  // u[4k + c]'s 128-bit half h: element 4h + c of r[4k] … r[4k + 3].
#pragma GCC unroll 2
  for (int k = 0; k < 2; ++k) {
    u[4 * k] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], 0x44);
    u[4 * k + 1] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], 0xee);
    u[4 * k + 2] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0x44);
    u[4 * k + 3] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0xee);
  }
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    r[c] = _mm256_permute2f128_ps(u[c], u[4 + c], 0x20);
    r[4 + c] = _mm256_permute2f128_ps(u[c], u[4 + c], 0x31);
  }
}

// The first `rows` rows (zero past them, rows ≤ 8) of an 8 × 8 block at src, its rows `stride` floats
// apart, transposed into dst, its rows `out_stride` apart: dst[c·out_stride + i] = src[i·stride + c].
[[gnu::always_inline]] inline void transpose_block8(const float* src, int64_t stride, int rows, float* dst,
                                                    int64_t out_stride) {
  __m256 r[8];
  for (int i = 0; i < 8; ++i) r[i] = i < rows ? _mm256_loadu_ps(src + i * stride) : _mm256_setzero_ps();
  transpose8(r);
  for (int c = 0; c < 8; ++c) _mm256_storeu_ps(dst + c * out_stride, r[c]);
}

// The first n columns of x [M rows, K apart] chunk by chunk into out: chunk [k0, k0 + kc) of every row
// at out + k0 · M, its rows kc apart, so that a panel's rows of x do not lie a multiple of 4 KiB apart
// and crowd the same few sets of the L1 cache.
inline void pack_chunks(const float* x, int64_t M, int64_t K, int64_t n, int64_t chunk, float* out) {
  for (int64_t k0 = 0; k0 < n; k0 += chunk) {
    const int64_t kc = std::min(chunk, n - k0);
    for (int64_t r = 0; r < M; ++r) std::copy_n(x + r * K + k0, kc, out + k0 * M + r * kc);
  }
}

inline void bf16_to_f32_8(const uint16_t* src, float* dst) { _mm256_storeu_ps(dst, load8(reinterpret_cast<const bfloat16_t*>(src))); }
inline void f32_to_bf16_8(const float* src, uint16_t* dst) {
  const __m256 v = _mm256_loadu_ps(src);
  const __m256i u = _mm256_castps_si256(v);
  const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(u, 16), _mm256_set1_epi32(1));
  __m256i r = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(u, _mm256_set1_epi32(0x7fff)), odd), 16);
  r = _mm256_blendv_epi8(r, _mm256_set1_epi32(0x7fc0), _mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
}
inline void f16_to_f32_8(const uint16_t* src, float* dst) { _mm256_storeu_ps(dst, load8(reinterpret_cast<const float16_t*>(src))); }
inline void f32_to_f16_8(const float* src, uint16_t* dst) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_cvtps_ph(_mm256_loadu_ps(src), _MM_FROUND_TO_NEAREST_INT));
}
#endif

// ---------------------------------------------------------------- both widths, side by side

// Vec<W>: the vector of a kernel written once over its width, W float lanes (8 on AVX2, 16 on AVX-512)
// or W int32 lanes (2W int16, 4W bytes). Every operation works lane by lane in the same way at both
// widths, so a kernel's sums give each lane the same bits whichever width it is built for; the widest
// the path has is Wide. The operations are those the kernels need, added as they need them.
template <int W>
struct Vec;

#if TAMSEL_SIMD_AVX2
template <>
struct Vec<8> {
  using F = __m256;
  using I = __m256i;
  using Mask = __m256;  // lanes all ones where set
  static constexpr int kLanes = 8;
  static constexpr int kRegisters = 16;

  static F zero() { return _mm256_setzero_ps(); }
  static F set1(float v) { return _mm256_set1_ps(v); }
  static F load(const float* p) { return _mm256_load_ps(p); }
  static F loadu(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F v) { _mm256_store_ps(p, v); }
  // Eight floats into each eight lanes; eight lanes h (of W/8) as a 256-bit vector.
  static F load8x(const float* p) { return _mm256_loadu_ps(p); }
  static __m256 eight(F v, int) { return v; }
  // W/4 floats into each quarter of the vector; the first n (≤ W/4) of quarter c stored.
  static F load_quarters(const float* p) { return _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(p))); }
  static void store_quarter(float* p, F v, int c, int n) {
    __m128 h = c >= 2 ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v);
    if (c % 2) h = _mm_movehl_ps(h, h);
    if (n >= 2) _mm_storel_pi(reinterpret_cast<__m64*>(p), h);
    else _mm_store_ss(p, h);
  }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
  static F abs(F v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
  static F max(F a, F b) { return _mm256_max_ps(a, b); }
  static float max_lanes(F v) {
    const __m128 h = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 q = _mm_max_ps(h, _mm_movehl_ps(h, h));
    return _mm_cvtss_f32(_mm_max_ss(q, _mm_movehdup_ps(q)));
  }
  // The first n lanes (all for n ≥ W) loaded, the rest zero and not read; stored, the rest left alone.
  static I first(int n) { return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }
  static F load_first(const float* p, int n) { return _mm256_maskload_ps(p, first(n)); }
  static void store_first(float* p, F v, int n) { _mm256_maskstore_ps(p, first(n), v); }
  // Lanes that are infinite or NaN, from magnitudes.
  static Mask none() { return _mm256_setzero_ps(); }
  static Mask or_not_finite(Mask m, F magnitude) {
    return _mm256_or_ps(m, _mm256_cmp_ps(magnitude, _mm256_set1_ps(__builtin_inff()), _CMP_NLT_UQ));
  }
  static bool any(Mask m) { return _mm256_movemask_ps(m) != 0; }

  static I zero_i() { return _mm256_setzero_si256(); }
  static I set1_i(int32_t v) { return _mm256_set1_epi32(v); }
  static I loadu_i(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static I add_i(I a, I b) { return _mm256_add_epi32(a, b); }
  static int32_t sum_i(I v) {
    const __m128i h = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i q = _mm_add_epi32(h, _mm_unpackhi_epi64(h, h));
    return _mm_cvtsi128_si32(_mm_add_epi32(q, _mm_shuffle_epi32(q, 1)));
  }
  static F to_float(I v) { return _mm256_cvtepi32_ps(v); }
  // Rounded to nearest (the default rounding mode).
  static I round_i(F v) { return _mm256_cvtps_epi32(v); }
  // The lanes as int8, saturated.
  static void store_i8(int8_t* p, I v) {
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi16(w, w));
  }

  // 16-bit integers: 2W of them, and vpmaddwd's pair sums into W int32 lanes.
  static I load16(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static I loadu16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static I madd16(I a, I b) { return _mm256_madd_epi16(a, b); }
  // 2W bytes widened to 16 bits.
  static I widen_u8(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  // The lanes as eight: the identity here.
  static __m256 lanes8(F v) { return v; }

  // Bytes 4W at a time, and vpdpbusd: acc + the sums of each lane's four unsigned times signed bytes
  // (AVX-VNNI: only functions with that target may call it, on a CPU that has it).
  template <int Bytes>
  static I loadb(const void* p) {
    static_assert(Bytes == 32);
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
  }
  [[gnu::target("avxvnni"), gnu::always_inline]] static I dpbusd(I acc, I u, I s) { return _mm256_dpbusd_avx_epi32(acc, u, s); }
  // W bytes into each quarter of the vector.
  static I loadb_quarters(const void* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return _mm256_set1_epi64x(v);
  }

  // Lane p of the result: the sum of v[p]'s lanes (integers, so any order gives the same sum).
  [[gnu::always_inline]] static I lane_sums(const I (&v)[8]) {
    // h0: v0's pair sums 0+1, 2+3, then v1's, per 128-bit half; g0: v0 … v3's quarter sums per half.
    const __m256i h0 = _mm256_hadd_epi32(v[0], v[1]), h1 = _mm256_hadd_epi32(v[2], v[3]);
    const __m256i h2 = _mm256_hadd_epi32(v[4], v[5]), h3 = _mm256_hadd_epi32(v[6], v[7]);
    const __m256i g0 = _mm256_hadd_epi32(h0, h1), g1 = _mm256_hadd_epi32(h2, h3);
    return _mm256_add_epi32(_mm256_permute2x128_si256(g0, g1, 0x20), _mm256_permute2x128_si256(g0, g1, 0x31));
  }
  // Lane (W/4)·c + t of the result: the sum of v[t]'s lanes in quarter c of the vector (integers, so any
  // order gives the same sum).
  [[gnu::always_inline]] static I quarter_sums(const I (&v)[2]) {
    // Per 128-bit half, a: its first quarter's lanes of v0 and v1 interleaved, b: its second quarter's.
    const __m256i a = _mm256_unpacklo_epi32(v[0], v[1]), b = _mm256_unpackhi_epi32(v[0], v[1]);
    return _mm256_add_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  }
  [[gnu::always_inline]] static void transpose(F (&r)[8]) { transpose8(r); }
  [[gnu::always_inline]] static void transpose_block(const float* src, int64_t stride, int rows, float* dst,
                                                     int64_t out_stride) {
    transpose_block8(src, stride, rows, dst, out_stride);
  }
};
#endif

#if TAMSEL_SIMD_AVX512
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// r[i] lane c → r[c] lane i: four stages of shuffles (a 16 × 16 transposition).
[[gnu::always_inline]] inline void transpose16(__m512 (&r)[16]) {
  __m512 t[16], u[16];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    t[2 * k] = _mm512_unpacklo_ps(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm512_unpackhi_ps(r[2 * k], r[2 * k + 1]);
  }
  // u[4k + m]'s 128-bit block L: element 4L + m of r[4k] … r[4k + 3].
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    u[4 * k] = _mm512_shuffle_ps(t[4 * k], t[4 * k + 2], 0x44);
    u[4 * k + 1] = _mm512_shuffle_ps(t[4 * k], t[4 * k + 2], 0xee);
    u[4 * k + 2] = _mm512_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0x44);
    u[4 * k + 3] = _mm512_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0xee);
  }
#pragma GCC unroll 4
  for (int m = 0; m < 4; ++m) {
    const __m512 w0 = _mm512_shuffle_f32x4(u[m], u[4 + m], 0x88), w1 = _mm512_shuffle_f32x4(u[m], u[4 + m], 0xdd);
    const __m512 w2 = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0x88), w3 = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0xdd);
    r[m] = _mm512_shuffle_f32x4(w0, w2, 0x88);
    r[8 + m] = _mm512_shuffle_f32x4(w0, w2, 0xdd);
    r[4 + m] = _mm512_shuffle_f32x4(w1, w3, 0x88);
    r[12 + m] = _mm512_shuffle_f32x4(w1, w3, 0xdd);
  }
}

// transpose_block8's 16 × 16 sibling: dst[c·out_stride + i] = src[i·stride + c] for the first `rows` rows
// (zero past them, rows ≤ 16).
[[gnu::always_inline]] inline void transpose_block16(const float* src, int64_t stride, int rows, float* dst,
                                                     int64_t out_stride) {
  __m512 r[16];
  for (int i = 0; i < 16; ++i) r[i] = i < rows ? _mm512_loadu_ps(src + i * stride) : _mm512_setzero_ps();
  transpose16(r);
  for (int c = 0; c < 16; ++c) _mm512_storeu_ps(dst + c * out_stride, r[c]);
}

template <>
struct Vec<16> {
  using F = __m512;
  using I = __m512i;
  using Mask = __mmask16;
  static constexpr int kLanes = 16;
  static constexpr int kRegisters = 32;

  static F zero() { return _mm512_setzero_ps(); }
  static F set1(float v) { return _mm512_set1_ps(v); }
  static F load(const float* p) { return _mm512_load_ps(p); }
  static F loadu(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, F v) { _mm512_store_ps(p, v); }
  static F load8x(const float* p) { return _mm512_broadcast_f32x8(_mm256_loadu_ps(p)); }
  static __m256 eight(F v, int h) { return h ? _mm512_extractf32x8_ps(v, 1) : _mm512_castps512_ps256(v); }
  static F load_quarters(const float* p) { return _mm512_broadcast_f32x4(_mm_loadu_ps(p)); }
  static void store_quarter(float* p, F v, int c, int n) {
    const __m128 b = c == 0   ? _mm512_castps512_ps128(v)
                     : c == 1 ? _mm512_extractf32x4_ps(v, 1)
                     : c == 2 ? _mm512_extractf32x4_ps(v, 2)
                              : _mm512_extractf32x4_ps(v, 3);
    _mm_mask_storeu_ps(p, __mmask8((1u << std::min(n, 4)) - 1), b);
  }
  static F add(F a, F b) { return _mm512_add_ps(a, b); }
  static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
  static F abs(F v) { return _mm512_and_ps(v, _mm512_castsi512_ps(_mm512_set1_epi32(0x7fffffff))); }
  static F max(F a, F b) { return _mm512_max_ps(a, b); }
  static float max_lanes(F v) { return _mm512_reduce_max_ps(v); }
  static __mmask16 first(int n) { return n >= 16 ? __mmask16(0xffff) : __mmask16((1u << n) - 1); }
  static F load_first(const float* p, int n) { return _mm512_maskz_loadu_ps(first(n), p); }
  static void store_first(float* p, F v, int n) { _mm512_mask_storeu_ps(p, first(n), v); }
  static Mask none() { return 0; }
  static Mask or_not_finite(Mask m, F magnitude) {
    return m | _mm512_cmp_ps_mask(magnitude, _mm512_set1_ps(__builtin_inff()), _CMP_NLT_UQ);
  }
  static bool any(Mask m) { return m != 0; }

  static I zero_i() { return _mm512_setzero_si512(); }
  static I set1_i(int32_t v) { return _mm512_set1_epi32(v); }
  static I loadu_i(const int32_t* p) { return _mm512_loadu_si512(p); }
  static I add_i(I a, I b) { return _mm512_add_epi32(a, b); }
  static int32_t sum_i(I v) { return _mm512_reduce_add_epi32(v); }
  static F to_float(I v) { return _mm512_cvtepi32_ps(v); }
  static I round_i(F v) { return _mm512_cvtps_epi32(v); }
  static void store_i8(int8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtsepi32_epi8(v)); }

  static I load16(const int16_t* p) { return _mm512_load_si512(p); }
  static I loadu16(const int16_t* p) { return _mm512_loadu_si512(p); }
  static I madd16(I a, I b) { return _mm512_madd_epi16(a, b); }
  static I widen_u8(const uint8_t* p) { return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
  // Sixteen lanes as eight: the halves added lane by lane.
  static __m256 lanes8(F v) { return _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1)); }

  // 64 bytes, or 32 with the upper half zero (what a group of 32 codes fills).
  template <int Bytes>
  static I loadb(const void* p) {
    static_assert(Bytes == 64 || Bytes == 32);
    if constexpr (Bytes == 64) return _mm512_loadu_si512(p);
    else return _mm512_maskz_loadu_epi8(__mmask64(0xffffffffu), p);
  }
#if TAMSEL_SIMD_AVX512BF16
  static I dpbusd(I acc, I u, I s) { return _mm512_dpbusd_epi32(acc, u, s); }
#endif
  static I loadb_quarters(const void* p) { return _mm512_broadcast_i32x4(_mm_loadu_si128(static_cast<const __m128i*>(p))); }

  [[gnu::always_inline]] static I lane_sums(const I (&v)[16]) {
    __m512i a[8], b[4], c[2];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
      a[i] = _mm512_add_epi32(_mm512_unpacklo_epi32(v[2 * i], v[2 * i + 1]), _mm512_unpackhi_epi32(v[2 * i], v[2 * i + 1]));
    // b[i]'s 128-bit block j: the sums of block j of v[4i] … v[4i + 3].
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
      b[i] = _mm512_add_epi32(_mm512_unpacklo_epi64(a[2 * i], a[2 * i + 1]), _mm512_unpackhi_epi64(a[2 * i], a[2 * i + 1]));
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i)
      c[i] = _mm512_add_epi32(_mm512_shuffle_i32x4(b[2 * i], b[2 * i + 1], 0x88), _mm512_shuffle_i32x4(b[2 * i], b[2 * i + 1], 0xdd));
    return _mm512_add_epi32(_mm512_shuffle_i32x4(c[0], c[1], 0x88), _mm512_shuffle_i32x4(c[0], c[1], 0xdd));
  }
  [[gnu::always_inline]] static I quarter_sums(const I (&v)[4]) {
    const __m512i a0 = _mm512_add_epi32(_mm512_unpacklo_epi32(v[0], v[1]), _mm512_unpackhi_epi32(v[0], v[1]));
    const __m512i a1 = _mm512_add_epi32(_mm512_unpacklo_epi32(v[2], v[3]), _mm512_unpackhi_epi32(v[2], v[3]));
    return _mm512_add_epi32(_mm512_unpacklo_epi64(a0, a1), _mm512_unpackhi_epi64(a0, a1));
  }
  [[gnu::always_inline]] static void transpose(F (&r)[16]) { transpose16(r); }
  [[gnu::always_inline]] static void transpose_block(const float* src, int64_t stride, int rows, float* dst,
                                                     int64_t out_stride) {
    transpose_block16(src, stride, rows, dst, out_stride);
  }
};
#pragma GCC diagnostic pop
#endif

#if TAMSEL_SIMD_AVX2
// Holds v in a register: the empty asm keeps the compiler from folding its load into every use.
template <typename T>
[[gnu::always_inline]] inline void keep(T& v) {
  if constexpr (sizeof(T) == 64) asm("" : "+v"(v));
  else asm("" : "+x"(v));
}

// The multiply-adds of a panel's register block of vectors of W lanes (L = W/8 outputs to a vector):
// a[r][p] += w[(p·kc + k)·L] · x[r·xs + k] for k = first, first + step, … below kc, eight at a time (x's
// eight taken into each eight lanes), one chain per sum in k's order. Each value is loaded once into a
// register (keep: folding a load into every multiply-add costs more loads than the cache serves).
template <int R, int P, typename F>
[[gnu::always_inline]] inline void panel_fma(const float* x, int64_t xs, const float* w, int64_t kc, int64_t first,
                                             int64_t step, F (&a)[R][P]) {
  using V = Vec<int(sizeof(F) / 4)>;
  constexpr int L = V::kLanes / 8;
  for (int64_t k = first; k < kc; k += step) {
    F wv[P];
    for (int p = 0; p < P; ++p) {
      wv[p] = V::load(w + (p * kc + k) * L);
      keep(wv[p]);
    }
    for (int r = 0; r < R; ++r) {
      F xv = V::load8x(x + r * xs + k);
      keep(xv);
      for (int p = 0; p < P; ++p) a[r][p] = V::fmadd(wv[p], xv, a[r][p]);
    }
  }
}
#endif

// The widest vector the path has.
#if TAMSEL_SIMD_AVX512
using Wide = Vec<16>;
#elif TAMSEL_SIMD_AVX2
using Wide = Vec<8>;
#endif

// ---------------------------------------------------------------- AVX-512 with BF16

#if TAMSEL_SIMD_AVX512BF16
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The sum of sixteen lanes: the two halves added, then hsum's order on the eight sums.
inline float hsum16(__m512 v) {
  return hsum(_mm256_add_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1)));
}

// One step of the bfloat16 dot products of a register block: a[r][p] += Σ w[p·ws + j]·x[r·xs + j] over
// j below 32 (lane i takes the pair at 2i, 2i + 1), the weights outside `mask` read as zero. Loads are held
// in registers as in panel_fma.
template <int R, int P, bool Masked>
[[gnu::always_inline]] inline void dpbf16_step(const uint16_t* x, int64_t xs, const uint16_t* w, int64_t ws,
                                               __mmask32 mask, __m512 (&a)[R][P]) {
  __m512bh wv[P];
  for (int p = 0; p < P; ++p) {
    wv[p] = Masked ? (__m512bh)_mm512_maskz_loadu_epi16(mask, w + p * ws) : (__m512bh)_mm512_loadu_si512(w + p * ws);
    asm("" : "+v"(wv[p]));
  }
  for (int r = 0; r < R; ++r) {
    __m512bh xv = (__m512bh)_mm512_loadu_si512(x + r * xs);
    asm("" : "+v"(xv));
    for (int p = 0; p < P; ++p) a[r][p] = _mm512_dpbf16_ps(a[r][p], wv[p], xv);
  }
}

// dpbf16_step over k below kc (a multiple of 32) in k's order, the weights from `valid` on read as zero.
template <int R, int P>
[[gnu::always_inline]] inline void panel_dpbf16(const uint16_t* x, int64_t xs, const uint16_t* w, int64_t ws,
                                                int64_t kc, int64_t valid, __m512 (&a)[R][P]) {
  const int64_t full = std::min(kc, valid) / 32 * 32;
  for (int64_t k = 0; k < full; k += 32) dpbf16_step<R, P, false>(x + k, xs, w + k, ws, 0, a);
  if (full < kc) dpbf16_step<R, P, true>(x + full, xs, w + full, ws, __mmask32((uint64_t(1) << (valid - full)) - 1), a);
}
#pragma GCC diagnostic pop
#endif

// ---------------------------------------------------------------- every path

// Bulk conversions between float32 and the 16-bit formats, widest section first, the tail one by one.
#if TAMSEL_SIMD_AVX512
#define TAMSEL_SIMD_CONVERT16(step) \
  for (const int64_t end = n - n % 16; i < end; i += 16) step##_16(src + i, dst + i);
#else
#define TAMSEL_SIMD_CONVERT16(step)
#endif
#if TAMSEL_SIMD_AVX2
#define TAMSEL_SIMD_CONVERT8(step) \
  for (const int64_t end = n - n % 8; i < end; i += 8) step##_8(src + i, dst + i);
#else
#define TAMSEL_SIMD_CONVERT8(step)
#endif
#define TAMSEL_SIMD_CONVERT(step, From, To, one)                \
  inline void step(const From* src, To* dst, int64_t n) {       \
    int64_t i = 0;                                              \
    TAMSEL_SIMD_CONVERT16(step)                                 \
    TAMSEL_SIMD_CONVERT8(step)                                  \
    for (; i < n; ++i) dst[i] = one(src[i]);                    \
  }
TAMSEL_SIMD_CONVERT(bf16_to_f32, uint16_t, float, bfloat16_t::to_float)
TAMSEL_SIMD_CONVERT(f32_to_bf16, float, uint16_t, bfloat16_t::from_float)
TAMSEL_SIMD_CONVERT(f16_to_f32, uint16_t, float, float16_t::to_float)
TAMSEL_SIMD_CONVERT(f32_to_f16, float, uint16_t, float16_t::from_float)
#undef TAMSEL_SIMD_CONVERT
#undef TAMSEL_SIMD_CONVERT8
#undef TAMSEL_SIMD_CONVERT16

// n elements of type T (float, float16_t or bfloat16_t) as float32.
inline void to_float(const float* src, float* dst, int64_t n) {
  for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
}
inline void to_float(const float16_t* src, float* dst, int64_t n) { f16_to_f32(&src->bits, dst, n); }
inline void to_float(const bfloat16_t* src, float* dst, int64_t n) { bf16_to_f32(&src->bits, dst, n); }

// Σ a·b over n (a multiple of 8) floats, accumulated in eight lanes and summed in lane_sum's order.
inline float dot(const float* a, const float* b, int64_t n) {
#if TAMSEL_SIMD_AVX2
  __m256 s = _mm256_setzero_ps();
  for (int64_t i = 0; i < n; i += 8) s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  return hsum_lanes(s);
#else
  float lanes[8] = {};
  for (int64_t i = 0; i < n; i += 8)
    for (int k = 0; k < 8; ++k) lanes[k] += a[i + k] * b[i + k];
  return lane_sum(lanes);
#endif
}

// acc = acc·c + p·v over n (a multiple of 8) floats: one step of an online softmax.
inline void scale_add(float* acc, float c, float p, const float* v, int64_t n) {
#if TAMSEL_SIMD_AVX2
  const __m256 vc = _mm256_set1_ps(c), vp = _mm256_set1_ps(p);
  for (int64_t i = 0; i < n; i += 8) {
    const __m256 a = _mm256_mul_ps(_mm256_loadu_ps(acc + i), vc);
    _mm256_storeu_ps(acc + i, _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(v + i), vp)));
  }
#else
  for (int64_t i = 0; i < n; ++i) acc[i] = acc[i] * c + p * v[i];
#endif
}

}  // namespace TAMSEL_SIMD_PATH
}  // namespace tamsel::mx::simd
