#include "engine/decoder/ring_attention.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "engine/decoder/decoder_row_kernels.h"
#include "mx/kernels/dtype_dispatch.h"
#include "platform/base/check.h"

namespace tamsel::engine::RingAttention {

namespace {

constexpr int kD = static_cast<int>(headDim);
constexpr int kHalf = kD / 2;

int64_t readSetting(const char* name) {
  const char* v = std::getenv(name);
  return settingValue(v ? std::optional<std::string_view>(v) : std::nullopt);
}

template <typename T, typename KT>
void run(const mx::fast::KernelCall& call, mx::array& out) {
  const std::vector<int32_t> p = call.input("params").to_vector<int32_t>();
  const std::vector<float> fp = call.input("fparams").to_vector<float>();
  TAMSEL_CHECK(p.size() == 5 && fp.size() == 2, "ring attention: params [5] and fparams [2]");
  const std::vector<float> qNorm = call.input("q_norm").to_vector<float>();
  const DecoderKernels::RingShape shape{p[0], p[1], p[2], p[3], p[4], call.template_int("NSG"),
                                        call.output_shapes.at(0).at(1), fp[0], fp[1], qNorm.data(),
                                        call.input("live").data<int32_t>(), call.input("qpos").data<int32_t>(),
                                        call.input("rope_cos").data<float>(), call.input("rope_sin").data<float>()};
  TAMSEL_CHECK(shape.nHeads > 0 && shape.nKVHeads > 0 && shape.nHeads % shape.nKVHeads == 0 && shape.live > 0 &&
                   shape.partitions > 0,
               "ring attention: head counts and live slots");
  TAMSEL_CHECK(qNorm.size() == headDim && call.input("live").size() == static_cast<size_t>(shape.live) &&
                   call.input("qpos").size() == static_cast<size_t>(shape.rows),
               "ring attention: input sizes");
  mx::kernels::with_isa([&]<mx::kernels::Isa I>() {
    DecoderKernels::ringAttention<I, T, KT>(shape, call.input("q").data<T>(), call.input("ring_k").data<KT>(),
                                            call.input("ring_v").data<KT>(), out.data<T>());
  });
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
