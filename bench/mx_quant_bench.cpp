// The decoder's hot products: quantized_matmul at 1, 2, 4, 8, 19, 64 and 128 rows for 1024→3072 and 3072→1024 at
// 8-bit and 4-bit, group 64, as GB/s of weights read and against a float32 matmul of the same shape;
// the machine's copy bandwidth for comparison; and attention at the decoder's head shapes (16 query
// heads, 8 key/value heads of 128, a float16 cache). Prints the OpenBLAS kernel and thread counts.
// "q_cold" runs each product over weights fetched from memory, as in a forward of the whole decoder.
// On AVX2 machines the summary also gives the 8-bit products' GFLOP/s as a share of the core's own
// vpmaddwd issue rate (measured here: twelve independent chains), the ceiling of the integer product.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <map>
#include <string>
#include <vector>

#include "bench/compute_setup.h"
#include "mx/mx.h"

namespace mx = tamsel::mx;

namespace {

std::map<std::string, double> g_us;  // per-iteration time (µs) by benchmark name

struct QCase {
  int rows, k, o, bits;
};

std::string qname(const char* kind, const QCase& c) {
  return std::string(kind) + "/" + std::to_string(c.rows) + "x" + std::to_string(c.k) + "x" + std::to_string(c.o) +
         (c.bits ? "/" + std::to_string(c.bits) + "bit" : "");
}

size_t weight_bytes(const std::vector<mx::array>& q) {
  size_t n = 0;
  for (const mx::array& a : q) n += a.nbytes();
  return n;
}

void BM_quantized(benchmark::State& state, QCase c) {
  mx::array w = mx::random::normal({c.o, c.k}, mx::float32, mx::random::key(2));
  std::vector<mx::array> q = mx::quantize(mx::astype(w, mx::bfloat16), 64, c.bits);
  mx::array x = mx::astype(mx::random::normal({c.rows, c.k}, mx::float32, mx::random::key(1)), mx::bfloat16);
  for (auto _ : state) {
    mx::array y = mx::quantized_matmul(x, q[0], q[1], q[2], true, 64, c.bits);
    benchmark::DoNotOptimize(y.raw_data());
  }
  state.counters["GB/s"] = benchmark::Counter(double(weight_bytes(q)), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

// The same product over copies of the weights that together exceed the last-level cache, taken in
// turn, so that every product reads its codes from memory as a decoder forward does (28 layers of
// weights, far more than any cache). GFLOP/s counts 2·rows·k·o.
void BM_quantized_cold(benchmark::State& state, QCase c) {
  mx::array w = mx::random::normal({c.o, c.k}, mx::float32, mx::random::key(2));
  std::vector<mx::array> q = mx::quantize(mx::astype(w, mx::bfloat16), 64, c.bits);
  const size_t copies = std::max<size_t>(2, (size_t(256) << 20) / weight_bytes(q));
  std::vector<std::vector<mx::array>> sets;
  for (size_t i = 0; i < copies; ++i) sets.push_back({mx::copy(q[0]), mx::copy(q[1]), mx::copy(q[2])});
  mx::array x = mx::astype(mx::random::normal({c.rows, c.k}, mx::float32, mx::random::key(1)), mx::bfloat16);
  size_t at = 0;
  for (auto _ : state) {
    const std::vector<mx::array>& p = sets[at++ % copies];
    mx::array y = mx::quantized_matmul(x, p[0], p[1], p[2], true, 64, c.bits);
    benchmark::DoNotOptimize(y.raw_data());
  }
  state.counters["GB/s"] = benchmark::Counter(double(weight_bytes(q)), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * c.rows * c.k * c.o, benchmark::Counter::kIsIterationInvariantRate,
                                                 benchmark::Counter::kIs1000);
}

void BM_float(benchmark::State& state, QCase c) {
  mx::array w = mx::transpose(mx::random::normal({c.o, c.k}, mx::float32, mx::random::key(2)));
  mx::array x = mx::random::normal({c.rows, c.k}, mx::float32, mx::random::key(1));
  for (auto _ : state) {
    mx::array y = mx::matmul(x, w);
    benchmark::DoNotOptimize(y.raw_data());
  }
  state.counters["GB/s"] = benchmark::Counter(double(c.o) * c.k * 4, benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

constexpr size_t kCopyBytes = size_t(256) << 20;

void BM_copy(benchmark::State& state) {
  std::vector<char> a(kCopyBytes, 1), b(kCopyBytes, 0);
  // The copy is threaded like the products, so both use every core.
  for (auto _ : state) {
    mx::parallel_for(int64_t(kCopyBytes >> 20), 1, [&](int64_t lo, int64_t hi) {
      std::memcpy(b.data() + (lo << 20), a.data() + (lo << 20), size_t(hi - lo) << 20);
    });
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["GB/s read"] = benchmark::Counter(double(kCopyBytes), benchmark::Counter::kIsIterationInvariantRate,
                                                   benchmark::Counter::kIs1000);
}

void BM_attention(benchmark::State& state, int rows, int keys) {
  mx::array q = mx::astype(mx::random::normal({1, 16, rows, 128}, mx::float32, mx::random::key(1)), mx::float16);
  mx::array k = mx::astype(mx::random::normal({1, 8, keys, 128}, mx::float32, mx::random::key(2)), mx::float16);
  mx::array v = mx::astype(mx::random::normal({1, 8, keys, 128}, mx::float32, mx::random::key(3)), mx::float16);
  for (auto _ : state) {
    mx::array y = mx::fast::scaled_dot_product_attention(q, k, v, 1.0f / std::sqrt(128.0f), "causal");
    benchmark::DoNotOptimize(y.raw_data());
  }
  state.counters["GB/s"] = benchmark::Counter(double(k.nbytes() + v.nbytes()), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

// vpmaddwd a nanosecond on one core: twelve independent chains, fastest of a few passes (the multiply-add
// itself, not its latency, sets the pace), in this thread's CPU time, so that other programs sharing the
// core do not lower it. Each counts 16 multiply-adds, 32 floating-point operations' worth.
[[gnu::target("avx2")]] double madd_rate() {
  __m256i a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_epi32(i + 1);
  const __m256i b = _mm256_set1_epi16(3);
  constexpr long kSteps = 20'000'000;
  const auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  };
  double best = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    const double start = cpu();
    for (long n = 0; n < kSteps; ++n)
      for (int i = 0; i < 12; ++i) {
        a[i] = _mm256_madd_epi16(a[i], b);
        asm("" : "+x"(a[i]));
      }
    best = std::min(best, cpu() - start);
  }
  benchmark::DoNotOptimize(a);
  return double(kSteps) * 12 / best / 1e9;
}

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) g_us[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup();
  std::vector<QCase> cases;
  for (int bits : {8, 4})
    for (auto [k, o] : {std::pair{1024, 3072}, std::pair{3072, 1024}})
      for (int rows : {1, 2, 4, 8, 9, 19, 64, 128}) cases.push_back({rows, k, o, bits});
  benchmark::RegisterBenchmark("copy/256MiB", BM_copy)->Unit(benchmark::kMicrosecond);
  for (const QCase& c : cases) {
    benchmark::RegisterBenchmark(qname("q", c).c_str(), BM_quantized, c)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(qname("q_cold", c).c_str(), BM_quantized_cold, c)->Unit(benchmark::kMicrosecond);
    if (c.bits == 8) {
      QCase f = c;
      f.bits = 0;
      benchmark::RegisterBenchmark(qname("f32", f).c_str(), BM_float, f)->Unit(benchmark::kMicrosecond);
    }
  }
  for (int rows : {1, 8})
    for (int keys : {256, 1024, 2048})
      benchmark::RegisterBenchmark(("attention/rows" + std::to_string(rows) + "/keys" + std::to_string(keys)).c_str(),
                                   BM_attention, rows, keys)
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Under a filter only what ran is summarised; a ratio whose other half did not run prints as "-".
  const auto ran = [](const std::string& name) { return g_us.count(name) ? g_us[name] : 0.0; };
  const double copy_us = ran("copy/256MiB");
  const double copy_gbs = copy_us > 0 ? double(kCopyBytes) / (copy_us * 1e3) : 0.0;
  if (copy_gbs > 0) std::printf("\ncopy bandwidth (bytes read): %.1f GB/s\n", copy_gbs);
  // The integer product's ceiling for the pool's threads (AVX2 machines only).
  double ceiling = 0;
  if (__builtin_cpu_supports("avx2")) {
    const double rate = madd_rate();
    ceiling = rate * 32 * mx::thread_count();
    std::printf("vpmaddwd: %.2f a ns on one core (%.0f GFLOP/s), %.0f GFLOP/s for %d threads\n", rate, rate * 32,
                ceiling, mx::thread_count());
  }
  std::printf("%-26s %10s %10s %10s %12s %10s\n", "product rows×k×o", "µs", "GB/s", "/copy", "f32 µs ratio",
              "/vpmaddwd");
  const auto ratio = [](double a, double b) {
    char text[32] = "-";
    if (b > 0) std::snprintf(text, sizeof text, "%.2fx", a / b);
    return std::string(text);
  };
  for (const QCase& c : cases) {
    const double us = ran(qname("q", c));
    if (us <= 0) continue;
    QCase f = c;
    f.bits = 0;
    size_t groups = size_t(c.o) * c.k / 64;
    double bytes = double(c.o) * c.k * c.bits / 8 + groups * 2.0 * 2;
    double gbs = bytes / (us * 1e3);
    const double gflops = 2.0 * c.rows * c.k * c.o / (us * 1e3);
    std::printf("%-26s %10.1f %10.1f %10s %12s %10s\n", qname("q", c).c_str(), us, gbs, ratio(gbs, copy_gbs).c_str(),
                ratio(us, ran(qname("f32", f))).c_str(), c.bits == 8 ? ratio(gflops, ceiling).c_str() : "-");
  }
  return 0;
}
