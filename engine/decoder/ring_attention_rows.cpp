// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/decoder/decoder_row_kernels.h"
#include "mx/core/threads.h"
#include "mx/kernels/simd.h"
#include "platform/base/check.h"

namespace tamsel::engine::DecoderKernels {

namespace {

constexpr int kD = 128;
constexpr int kHalf = kD / 2;
constexpr int kTablePositions = 16384;  // RingAttention::tablePositions

// (x_i, x_i+64) turned by the table row of position p.
void rotate(float* x, const float* cosRow, const float* sinRow) {
#if TAMSEL_SIMD_AVX2
  for (int i = 0; i < kHalf; i += 8) {
    const __m256 a = _mm256_loadu_ps(x + i), b = _mm256_loadu_ps(x + i + kHalf);
    const __m256 c = _mm256_loadu_ps(cosRow + i), s = _mm256_loadu_ps(sinRow + i);
    _mm256_storeu_ps(x + i, _mm256_sub_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(b, s)));
    _mm256_storeu_ps(x + i + kHalf, _mm256_add_ps(_mm256_mul_ps(b, c), _mm256_mul_ps(a, s)));
  }
#else
  for (int i = 0; i < kHalf; ++i) {
    const float a = x[i], b = x[i + kHalf], c = cosRow[i], s = sinRow[i];
    x[i] = a * c - b * s;
    x[i + kHalf] = b * c + a * s;
  }
#endif
}

template <typename X>
void load(const X* src, float* dst) {
  mx::simd::to_float(src, dst, kD);
}

// The running state of one partition's online softmax for one (row, head).
struct Partial {
  float max;
  float sum;
};

template <typename T, typename KT>
void attend(const RingShape& shape, const T* q, const KT* ringK, const KT* ringV, T* o) {
  const int NH = shape.nHeads, NKV = shape.nKVHeads, L = shape.live, SLOTS = shape.slots, QS = shape.queryStride;
  const float scale = shape.scale, eps = shape.eps;
  const int NSG = shape.partitions, rows = shape.rows;
  const int group = NH / NKV;
  const float* qNorm = shape.qNorm;
  const int32_t* live = shape.liveSlots;
  const int32_t* qpos = shape.positions;
  const float* cosT = shape.cosT;
  const float* sinT = shape.sinT;

  // Queries: normalised, rotated at their own position, scaled. Row m sees positions 0 … last[m].
  std::vector<float> queries(static_cast<size_t>(rows) * NH * kD);
  std::vector<int> last(static_cast<size_t>(rows));
  int lastMax = 0;
  for (int m = 0; m < rows; ++m) {
    const int pq = qpos[m];
    TAMSEL_CHECK(pq >= 0 && pq < kTablePositions, "ring attention: query position outside the tables");
    last[static_cast<size_t>(m)] = std::min(pq, L - 1);
    lastMax = std::max(lastMax, last[static_cast<size_t>(m)]);
    for (int h = 0; h < NH; ++h) {
      float* x = queries.data() + (static_cast<size_t>(m) * NH + h) * kD;
      load(q + static_cast<size_t>(m) * QS + static_cast<size_t>(h) * kD, x);
      const float inv = 1.0f / std::sqrt(mx::simd::dot(x, x, kD) / static_cast<float>(kD) + eps);
      for (int i = 0; i < kD; ++i) x[i] = x[i] * inv * qNorm[i];
      rotate(x, cosT + static_cast<size_t>(pq) * kHalf, sinT + static_cast<size_t>(pq) * kHalf);
      for (int i = 0; i < kD; ++i) x[i] *= scale;
    }
  }

  // Every visible key is rotated at its position and widened once, with its value, into float rows
  // [NKV][lastMax + 1][128]. A pass in position order reads the ring as the hardware prefetcher likes;
  // a partition gathering its every NSG-th row straight from the ring waited on one miss after another.
  const int64_t visibleRows = int64_t(lastMax) + 1;
  // Kept per thread: a fresh 1.4 MB pair per call would be zeroed and could be mapped anew each time.
  thread_local std::vector<float> keyRows, valueRows;
  keyRows.resize(std::max(keyRows.size(), static_cast<size_t>(NKV * visibleRows) * kD));
  valueRows.resize(keyRows.size());
  float* const keys = keyRows.data();
  float* const values = valueRows.data();
  mx::parallel_for(NKV * visibleRows, 64, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      const int g = static_cast<int>(r / visibleRows), j = static_cast<int>(r % visibleRows);
      const int slot = live[j];
      TAMSEL_CHECK(slot >= 0 && slot < SLOTS, "ring attention: live slot outside the ring");
      const size_t at = (static_cast<size_t>(g) * SLOTS + static_cast<size_t>(slot)) * kD;
      float* k = keys + static_cast<size_t>(r) * kD;
      load(ringK + at, k);
      rotate(k, cosT + static_cast<size_t>(j) * kHalf, sinT + static_cast<size_t>(j) * kHalf);
      load(ringV + at, values + static_cast<size_t>(r) * kD);
    }
  });

  // Partition sg of a key/value head takes positions sg, sg + NSG, …; its keys serve the head's query
  // heads in every row.
  const size_t states = static_cast<size_t>(rows) * NH * NSG;
  std::vector<Partial> partial(states, Partial{-std::numeric_limits<float>::infinity(), 0.0f});
  std::vector<float> acc(states * kD, 0.0f);
  const int64_t tasks = int64_t(NKV) * NSG;
  const int64_t workPerTask = int64_t(rows) * group * ((lastMax + NSG) / NSG) * kD;
  const int64_t grain = std::max<int64_t>(1, 65536 / std::max<int64_t>(1, workPerTask));
  mx::parallel_for(tasks, grain, [&](int64_t begin, int64_t end) {
    std::vector<float> scores;
    for (int64_t task = begin; task < end; ++task) {
      const int g = static_cast<int>(task / NSG), sg = static_cast<int>(task % NSG);
      // Key n of this partition is position sg + n·NSG.
      const size_t first = (static_cast<size_t>(g) * visibleRows + sg) * kD, step = static_cast<size_t>(NSG) * kD;
      const float* partKeys = keys + first;
      const float* partValues = values + first;
      // A partition's softmax in two passes (scores, then weights): the same maximum, sum and
      // accumulators as the online form, with one exponential per key.
      for (int m = 0; m < rows; ++m) {
        const int visible = last[static_cast<size_t>(m)] < sg ? 0 : (last[static_cast<size_t>(m)] - sg) / NSG + 1;
        if (visible == 0) continue;  // this partition saw no key: weight 0 in the merge
        for (int h = g * group; h < (g + 1) * group; ++h) {
          const size_t state = (static_cast<size_t>(m) * NH + h) * NSG + sg;
          const float* x = queries.data() + (static_cast<size_t>(m) * NH + h) * kD;
          scores.resize(static_cast<size_t>(visible));
          float top = -std::numeric_limits<float>::infinity();
          for (int n = 0; n < visible; ++n) {
            scores[static_cast<size_t>(n)] = mx::simd::dot(x, partKeys + static_cast<size_t>(n) * step, kD);
            top = std::max(top, scores[static_cast<size_t>(n)]);
          }
          float* a = acc.data() + state * kD;
          float sum = 0.0f;
          for (int n = 0; n < visible; ++n) {
            const float pr = std::exp(scores[static_cast<size_t>(n)] - top);
            sum += pr;
            mx::simd::scale_add(a, 1.0f, pr, partValues + static_cast<size_t>(n) * step, kD);
          }
          partial[state] = Partial{top, sum};
        }
      }
    }
  });

  // Merge the partitions; one that saw no key weighs 0.
  for (int m = 0; m < rows; ++m) {
    for (int h = 0; h < NH; ++h) {
      const size_t base = (static_cast<size_t>(m) * NH + h) * NSG;
      float mAll = -std::numeric_limits<float>::infinity();
      for (int s = 0; s < NSG; ++s) mAll = std::max(mAll, partial[base + s].max);
      float denom = 0.0f;
      float result[kD] = {};
      for (int s = 0; s < NSG; ++s) {
        const Partial& st = partial[base + s];
        const float w = std::isinf(st.max) && st.max < 0 ? 0.0f : std::exp(st.max - mAll);
        denom += w * st.sum;
        const float* a = acc.data() + (base + s) * kD;
        for (int i = 0; i < kD; ++i) result[i] += w * a[i];
      }
      T* dst = o + (static_cast<size_t>(m) * NH + h) * kD;
      for (int i = 0; i < kD; ++i) dst[i] = T(result[i] / denom);
    }
  }
}

}  // namespace

#define TAMSEL_RING_ATTENTION(T, KT)                                                                          \
  template <>                                                                                                 \
  void ringAttention<Isa::TAMSEL_KERNEL_ISA, T, KT>(const RingShape& shape, const T* q, const KT* ringK,      \
                                                    const KT* ringV, T* out) {                                \
    attend<T, KT>(shape, q, ringK, ringV, out);                                                               \
  }
TAMSEL_KERNEL_FLOAT_PAIRS(TAMSEL_RING_ATTENTION)
#undef TAMSEL_RING_ATTENTION

}  // namespace tamsel::engine::DecoderKernels
