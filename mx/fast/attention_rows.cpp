// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include "mx/fast/attention_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "mx/core/convert.h"
#include "mx/core/threads.h"
#include "mx/kernels/simd.h"

namespace tamsel::mx::detail {

namespace {

// Σ a[j]·b[j] in float32 for a float32 query and a key row of type K.
template <typename K>
inline float dot_row(const float* a, const K* b, int64_t n) {
#if TAMSEL_SIMD_AVX2
  if constexpr (std::is_same_v<K, float> || std::is_same_v<K, bfloat16_t> || std::is_same_v<K, float16_t>) {
    __m256 acc = _mm256_setzero_ps();
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + j), simd::load8(b + j), acc);
    float r = simd::hsum(acc);
    for (; j < n; ++j) r += a[j] * float(b[j]);
    return r;
  }
#endif
  float r = 0;
  for (int64_t j = 0; j < n; ++j) r += a[j] * static_cast<float>(b[j]);
  return r;
}

// dot_row of a with four key rows (stride elements apart) at once: the same multiply-adds and sum for
// each row, so the same bits, in four independent chains instead of one waiting on itself.
template <typename K>
inline void dot_rows4(const float* a, const K* b, int64_t stride, int64_t n, float* out) {
#if TAMSEL_SIMD_AVX2
  if constexpr (std::is_same_v<K, float> || std::is_same_v<K, bfloat16_t> || std::is_same_v<K, float16_t>) {
    // Named sums: as an array GCC keeps them on the stack and stores all four on every step.
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
      const __m256 av = _mm256_loadu_ps(a + j);
      a0 = _mm256_fmadd_ps(av, simd::load8(b + j), a0);
      a1 = _mm256_fmadd_ps(av, simd::load8(b + stride + j), a1);
      a2 = _mm256_fmadd_ps(av, simd::load8(b + 2 * stride + j), a2);
      a3 = _mm256_fmadd_ps(av, simd::load8(b + 3 * stride + j), a3);
    }
    const __m256 acc[4] = {a0, a1, a2, a3};
    for (int r = 0; r < 4; ++r) {
      float sum = simd::hsum(acc[r]);
      for (int64_t t = j; t < n; ++t) sum += a[t] * float(b[r * stride + t]);
      out[r] = sum;
    }
    return;
  }
#endif
  for (int r = 0; r < 4; ++r) out[r] = dot_row(a, b + r * stride, n);
}

// out += p · v for a value row of type V.
template <typename V>
inline void axpy_row(float p, const V* v, float* out, int64_t n) {
  int64_t j = 0;
#if TAMSEL_SIMD_AVX2
  if constexpr (std::is_same_v<V, float> || std::is_same_v<V, bfloat16_t> || std::is_same_v<V, float16_t>) {
    const __m256 pv = _mm256_set1_ps(p);
    for (; j + 8 <= n; j += 8) {
      const __m256 vv = simd::load8(v + j);
      _mm256_storeu_ps(out + j, _mm256_fmadd_ps(pv, vv, _mm256_loadu_ps(out + j)));
    }
  }
#endif
  for (; j < n; ++j) out[j] += p * static_cast<float>(v[j]);
}

// out += Σ p[j]·v[j] over n value rows of width d, row by row as axpy_row adds them (rows with p of
// zero left out), the output held in registers 64 columns at a time instead of read and written per row.
template <typename V>
inline void weighted_rows(const float* p, int64_t n, const V* v, int64_t d, float* out) {
  int64_t c0 = 0;
#if TAMSEL_SIMD_AVX2
  if constexpr (std::is_same_v<V, float> || std::is_same_v<V, bfloat16_t> || std::is_same_v<V, float16_t>) {
    for (; c0 + 64 <= d; c0 += 64) {
      __m256 a[8];
      for (int q = 0; q < 8; ++q) a[q] = _mm256_loadu_ps(out + c0 + 8 * q);
      for (int64_t j = 0; j < n; ++j) {
        if (p[j] == 0.0f) continue;
        const __m256 pv = _mm256_set1_ps(p[j]);
        const V* row = v + j * d + c0;
        for (int q = 0; q < 8; ++q) a[q] = _mm256_fmadd_ps(pv, simd::load8(row + 8 * q), a[q]);
      }
      for (int q = 0; q < 8; ++q) _mm256_storeu_ps(out + c0 + 8 * q, a[q]);
    }
  }
#endif
  if (c0 == d) return;
  for (int64_t j = 0; j < n; ++j)
    if (p[j] != 0.0f) axpy_row(p[j], v + j * d + c0, out + c0, d - c0);
}

// One query row t (of batch b, query head h, row i): scores against the keys of its kv head (kbase,
// vbase: Lk rows each), mask, a float32 softmax with the head's sink, and the weighted sum of the values.
// scores and qs are scratch of Lk and D floats.
template <typename K, typename V>
void one_row(const AttentionRows& a, int64_t t, const K* kbase, const V* vbase, float* scores, float* qs) {
  const int64_t Hq = a.Hq, Lq = a.Lq, D = a.D, Lk = a.Lk, Dv = a.Dv;
  const int64_t i = t % Lq, h = (t / Lq) % Hq, b = t / (Lq * Hq);
  const float* sink = a.sinks;
  const float* qrow = a.q + t * D;
  for (int64_t j = 0; j < D; ++j) qs[j] = qrow[j] * a.scale;
  const int64_t visible = a.causal ? std::min<int64_t>(Lk, Lk - Lq + i + 1) : Lk;
  float mx = sink[h];
  int64_t j4 = 0;
  for (; j4 + 4 <= visible; j4 += 4) dot_rows4(qs, kbase + j4 * D, D, D, scores + j4);
  for (; j4 < visible; ++j4) scores[j4] = dot_row(qs, kbase + j4 * D, D);
  const int64_t* ms = a.maskStrides;
  const int64_t row = b * ms[0] + h * ms[1] + i * ms[2], step = ms[3];
  if (a.maskFlags) {
    const bool* m = a.maskFlags + row;
    for (int64_t j = 0; j < visible; ++j)
      if (!m[j * step]) scores[j] = -std::numeric_limits<float>::infinity();
  } else if (a.maskValues) {
    const float* m = a.maskValues + row;
    for (int64_t j = 0; j < visible; ++j) scores[j] += m[j * step];
  }
  for (int64_t j = 0; j < visible; ++j) mx = std::max(mx, scores[j]);
  float* orow = a.out + t * Dv;
  std::fill(orow, orow + Dv, 0.0f);
  if (mx == -std::numeric_limits<float>::infinity()) return;  // nothing visible: zeros
  float denom = std::isinf(sink[h]) ? 0.0f : std::exp(sink[h] - mx);
  for (int64_t j = 0; j < visible; ++j) {
    scores[j] = std::exp(scores[j] - mx);
    denom += scores[j];
  }
  weighted_rows(scores, visible, vbase, Dv, orow);
  float inv = 1.0f / denom;
  for (int64_t j = 0; j < Dv; ++j) orow[j] *= inv;
}

// One task per (batch, query head, query row) for float keys and values. Half-precision ones are widened
// once per kv head for all the query rows and heads that read them (a decoder's prefill has forty per kv
// head, each of which widened every key and value again): one task per (batch, kv head) and share of its
// queries, with as many shares as keep the pool's threads busy. The widening is exact, so every row gets
// the same bits either way.
template <typename K, typename V>
void rows_on(const AttentionRows& a, const K* pk, const V* pv) {
  const int64_t B = a.B, Hq = a.Hq, Lq = a.Lq, D = a.D, Hkv = a.Hkv, Lk = a.Lk, Dv = a.Dv;
  const int64_t group = Hq / Hkv;
  if constexpr (std::is_same_v<K, float> || std::is_same_v<K, double> || std::is_same_v<V, float> ||
                std::is_same_v<V, double>) {
    parallel_for(B * Hq * Lq, std::max<int64_t>(1, 4096 / std::max<int64_t>(Lk * D / 64, 1)), [&](int64_t lo, int64_t hi) {
      std::vector<float> scores(static_cast<size_t>(Lk)), qs(static_cast<size_t>(D));
      for (int64_t t = lo; t < hi; ++t) {
        const int64_t h = (t / Lq) % Hq, b = t / (Lq * Hq), kvh = h / group;
        one_row(a, t, pk + (b * Hkv + kvh) * Lk * D, pv + (b * Hkv + kvh) * Lk * Dv, scores.data(), qs.data());
      }
    });
  } else {
    const int64_t heads = B * Hkv, queries = group * Lq;
    const int64_t shares = std::clamp<int64_t>((2 * thread_count() + heads - 1) / heads, 1, queries);
    parallel_for(heads * shares, 1, [&](int64_t lo, int64_t hi) {
      std::vector<float> scores(static_cast<size_t>(Lk)), qs(static_cast<size_t>(D));
      std::vector<float> keys(static_cast<size_t>(Lk * D)), values(static_cast<size_t>(Lk * Dv));
      for (int64_t task = lo; task < hi; ++task) {
        const int64_t head = task / shares, share = task % shares, b = head / Hkv, kvh = head % Hkv;
        const K* kbase = pk + head * Lk * D;
        const V* vbase = pv + head * Lk * Dv;
        convert_run(kbase, 1, keys.data(), 1, Lk * D);
        convert_run(vbase, 1, values.data(), 1, Lk * Dv);
        for (int64_t u = share * queries / shares; u < (share + 1) * queries / shares; ++u) {
          const int64_t h = kvh * group + u / Lq, i = u % Lq;
          one_row(a, (b * Hq + h) * Lq + i, keys.data(), values.data(), scores.data(), qs.data());
        }
      }
    });
  }
}

}  // namespace

#define TAMSEL_ATTENTION_ROWS(K, V)                                                                 \
  template <>                                                                                       \
  void attention_rows<kernels::Isa::TAMSEL_KERNEL_ISA, K, V>(const AttentionRows& a, const K* keys, \
                                                             const V* values) {                     \
    rows_on<K, V>(a, keys, values);                                                                 \
  }
#define TAMSEL_ATTENTION_VALUES(K)        \
  TAMSEL_ATTENTION_ROWS(K, float)         \
  TAMSEL_ATTENTION_ROWS(K, double)        \
  TAMSEL_ATTENTION_ROWS(K, bfloat16_t)    \
  TAMSEL_ATTENTION_ROWS(K, float16_t)
TAMSEL_ATTENTION_VALUES(float)
TAMSEL_ATTENTION_VALUES(double)
TAMSEL_ATTENTION_VALUES(bfloat16_t)
TAMSEL_ATTENTION_VALUES(float16_t)
#undef TAMSEL_ATTENTION_VALUES
#undef TAMSEL_ATTENTION_ROWS

}  // namespace tamsel::mx::detail
