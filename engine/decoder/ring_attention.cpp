#include "engine/decoder/ring_attention.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "mx/kernels/dtype_dispatch.h"
#include "mx/kernels/simd.h"
#include "platform/base/check.h"

namespace tamsel::engine::RingAttention {

namespace {

constexpr int kD = static_cast<int>(headDim);
constexpr int kHalf = kD / 2;

int64_t readSetting(const char* name) {
  const char* v = std::getenv(name);
  return settingValue(v ? std::optional<std::string_view>(v) : std::nullopt);
}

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
void run(const mx::fast::KernelCall& call, mx::array& out) {
  const std::vector<int32_t> p = call.input("params").to_vector<int32_t>();
  const std::vector<float> fp = call.input("fparams").to_vector<float>();
  TAMSEL_CHECK(p.size() == 5 && fp.size() == 2, "ring attention: params [5] and fparams [2]");
  const int NH = p[0], NKV = p[1], L = p[2], SLOTS = p[3], QS = p[4];
  const float scale = fp[0], eps = fp[1];
  const int NSG = call.template_int("NSG");
  const int rows = call.output_shapes.at(0).at(1);
  TAMSEL_CHECK(NH > 0 && NKV > 0 && NH % NKV == 0 && L > 0 && NSG > 0, "ring attention: head counts and live slots");
  const int group = NH / NKV;

  const T* q = call.input("q").data<T>();
  const std::vector<float> qNorm = call.input("q_norm").to_vector<float>();
  const KT* ringK = call.input("ring_k").data<KT>();
  const KT* ringV = call.input("ring_v").data<KT>();
  const int32_t* live = call.input("live").data<int32_t>();
  const int32_t* qpos = call.input("qpos").data<int32_t>();
  const float* cosT = call.input("rope_cos").data<float>();
  const float* sinT = call.input("rope_sin").data<float>();
  TAMSEL_CHECK(qNorm.size() == headDim && call.input("live").size() == static_cast<size_t>(L) &&
                   call.input("qpos").size() == static_cast<size_t>(rows),
               "ring attention: input sizes");

  // Queries: normalised, rotated at their own position, scaled. Row m sees positions 0 … last[m].
  std::vector<float> queries(static_cast<size_t>(rows) * NH * kD);
  std::vector<int> last(static_cast<size_t>(rows));
  int lastMax = 0;
  for (int m = 0; m < rows; ++m) {
    const int pq = qpos[m];
    TAMSEL_CHECK(pq >= 0 && pq < tablePositions, "ring attention: query position outside the tables");
    last[static_cast<size_t>(m)] = std::min(pq, L - 1);
    lastMax = std::max(lastMax, last[static_cast<size_t>(m)]);
    for (int h = 0; h < NH; ++h) {
      float* x = queries.data() + (static_cast<size_t>(m) * NH + h) * kD;
      load(q + static_cast<size_t>(m) * QS + static_cast<size_t>(h) * kD, x);
      const float inv = 1.0f / std::sqrt(mx::simd::dot(x, x, kD) / static_cast<float>(kD) + eps);
      for (int i = 0; i < kD; ++i) x[i] = x[i] * inv * qNorm[static_cast<size_t>(i)];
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
  T* o = out.data<T>();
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

std::vector<mx::array> kernelFunction(const mx::fast::KernelCall& call) {
  std::vector<mx::array> out = call.make_outputs();
  mx::dispatch_kernel_float_types(call.template_dtype("T"), "tamsel_ring_attention", [&]<typename T>() {
    mx::dispatch_kernel_float_types(call.template_dtype("KT"), "tamsel_ring_attention",
                                    [&]<typename KT>() { run<T, KT>(call, out[0]); });
  });
  return out;
}

}  // namespace

int64_t settingValue(std::optional<std::string_view> text) {
  constexpr int64_t fallback = 8;
  if (!text || text->empty()) return fallback;
  std::string_view digits = *text;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fallback;
  const std::string whole = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  if (ec != std::errc() || end != whole.data() + whole.size()) return fallback;
  return value;
}

int64_t simdgroups() {
  static const int64_t value = [] {
    const int64_t v = readSetting("TAMSEL_RING_SIMDGROUPS");
    return v >= 1 && v <= 32 ? v : int64_t(8);
  }();
  return value;
}

int64_t maxRows() {
  static const int64_t value = readSetting("TAMSEL_RING_MAX_ROWS");
  return value;
}

const mx::fast::CustomKernel& kernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_ring_attention", kernelFunction);
    return mx::fast::metal_kernel(
        "tamsel_ring_attention",
        {"q", "q_norm", "ring_k", "ring_v", "live", "qpos", "rope_cos", "rope_sin", "params", "fparams"}, {"out"});
  }();
  return k;
}

std::pair<mx::array, mx::array> tables(float base) {
  static std::mutex mutex;
  static std::map<float, std::pair<mx::array, mx::array>> cachedTables;
  std::lock_guard lock(mutex);
  if (auto it = cachedTables.find(base); it != cachedTables.end()) return it->second;
  std::vector<float> freqs(kHalf);
  for (int j = 0; j < kHalf; ++j)
    freqs[static_cast<size_t>(j)] = static_cast<float>(std::exp2(std::log2(double(base)) * (double(j) * (-1.0 / 64.0))));
  std::vector<float> c(static_cast<size_t>(tablePositions) * kHalf), s(c.size());
  for (int64_t p = 0; p < tablePositions; ++p)
    for (int j = 0; j < kHalf; ++j) {
      const float angle = static_cast<float>(p) * freqs[static_cast<size_t>(j)];
      c[static_cast<size_t>(p) * kHalf + j] = std::cos(angle);
      s[static_cast<size_t>(p) * kHalf + j] = std::sin(angle);
    }
  const mx::Shape shape{static_cast<int32_t>(tablePositions), kHalf};
  auto pair = std::make_pair(mx::array(c.begin(), shape, mx::float32), mx::array(s.begin(), shape, mx::float32));
  cachedTables.emplace(base, pair);
  return pair;
}

Forward Forward::make(const RingKVCache& cache, const std::vector<int64_t>& writeSlots, int64_t nHeads,
                      int64_t queryStride, float ropeTheta, float rmsNormEps) {
  TAMSEL_CHECK(cache.batch() == 1 && cache.headDim() == headDim, "ring attention: batch 1 and head dimension 128");
  TAMSEL_CHECK(!writeSlots.empty(), "ring attention: at least one new row");
  mx::array live = cache.liveSlotIndices();
  auto [cosT, sinT] = tables(ropeTheta);
  const int64_t slots = cache.layout().totalSlots() + 1;
  auto i32 = [](int64_t v) {
    TAMSEL_CHECK(v >= 0 && v <= std::numeric_limits<int32_t>::max(), "ring attention: a count exceeds 32 bits");
    return static_cast<int32_t>(v);
  };
  std::vector<int32_t> params{i32(nHeads), i32(cache.nKVHeads()), i32(static_cast<int64_t>(live.size())), i32(slots),
                              i32(queryStride)};
  return Forward{live,
                 cache.positionIDs(writeSlots),
                 cosT,
                 sinT,
                 nHeads,
                 mx::array(params.begin(), {5}, mx::int32),
                 mx::array({1.0f / std::sqrt(static_cast<float>(headDim)), rmsNormEps})};
}

mx::array apply(const mx::array& q, const mx::array& qNormWeight, const mx::array& ringKeys,
                const mx::array& ringValues, const Forward& forward) {
  const int64_t nsg = simdgroups();
  int64_t threads = 0;
  TAMSEL_CHECK(!__builtin_mul_overflow(int64_t(32), nsg, &threads), "ring attention: threadgroup size overflows");
  const int rows = q.shape(1);
  const int heads = static_cast<int>(forward.headCount);
  return kernel()({q, qNormWeight, ringKeys, ringValues, forward.liveSlots, forward.queryPositions, forward.ropeCos,
                   forward.ropeSin, forward.intParams, forward.floatParams},
                  {{1, rows, heads * kD}}, {q.dtype()}, {static_cast<int>(threads), rows * heads, 1},
                  {static_cast<int>(threads), 1, 1},
                  {{"T", q.dtype()}, {"KT", ringKeys.dtype()}, {"NSG", static_cast<int>(nsg)}})[0];
}

}  // namespace tamsel::engine::RingAttention
