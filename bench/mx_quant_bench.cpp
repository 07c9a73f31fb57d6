// The decoder's hot products: quantized_matmul for 1024→3072 and 3072→1024, group 64, at 8-bit on 1 to 16,
// 32, 64, 128, 256 and 512 rows and at 4-bit on 1, 2, 4, 8, 9, 15, 16, 19, 64 and 128, as GB/s of weights
// read and against a float32 matmul of the same shape; the 8-bit products also against the weights
// dequantised and multiplied in float32 ("q_sgemm", the form quantized_matmul takes where it is faster); the machine's copy bandwidth for comparison; and attention at the decoder's head shapes (16
// query heads, 8 key/value heads of 128, a float16 cache). Prints the OpenBLAS kernel and thread counts.
// "q_cold" runs each product over weights fetched from memory, as in a forward of the whole decoder
// (at the 4-bit row counts). The summary checks the 8-bit products' growth with their rows: from 64 rows
// on, each row costs at most 1.2 times a row of 64; at 1 to 16 rows, a product costs at most
// 1.3·(rows/16·t(16) + t(1)).
// On AVX2 machines the summary also gives the core's own issue rates (bench/core_rates.h: vpmaddwd,
// vfmadd231ps and vpdpbusd from independent register chains, the kernel's multiply-add pair and its 3×3
// step), and the 8-bit products' GFLOP/s as a share of the issue and pair rates of the instruction the
// kernel path multiplies with, the f32 products' as a share of the FMA peak.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/compute_setup.h"
#include "bench/core_rates.h"
#include "bench/fastest_runs.h"
#include "mx/kernels/isa.h"
#include "mx/mx.h"
#include "mx/ops/blas.h"

namespace mx = tamsel::mx;

namespace {

struct QCase {
  int rows, k, o, bits;
};

constexpr int kFewRows[] = {1, 2, 4, 8, 9, 15, 16, 19, 64, 128};
bool few_rows_case(int rows) { return std::find(std::begin(kFewRows), std::end(kFewRows), rows) != std::end(kFewRows); }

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

// The weights dequantised to float32 once a product and multiplied by sgemm (OpenBLAS on the pool's
// threads, as quantized_matmul calls it): what that form costs, for the choice of form (quantized.cpp).
void BM_quantized_sgemm(benchmark::State& state, QCase c) {
  mx::array w = mx::random::normal({c.o, c.k}, mx::float32, mx::random::key(2));
  std::vector<mx::array> q = mx::quantize(mx::astype(w, mx::bfloat16), 64, c.bits);
  mx::array x = mx::random::normal({c.rows, c.k}, mx::float32, mx::random::key(1));
  std::vector<float> y(size_t(c.rows) * c.o);
  for (auto _ : state) {
    mx::array dense = mx::dequantize(q[0], q[1], q[2], 64, c.bits, "affine", std::nullopt, mx::float32);
    mx::detail::sgemm(false, true, c.rows, c.o, c.k, 1.0f, x.data<float>(), c.k, dense.data<float>(), c.k, 0.0f,
                      y.data(), c.o);
    benchmark::DoNotOptimize(y.data());
  }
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

}  // namespace

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup();
  std::vector<QCase> cases;
  std::vector<int> rows8;
  for (int rows = 1; rows <= 16; ++rows) rows8.push_back(rows);
  for (int rows : {32, 64, 128, 256, 512}) rows8.push_back(rows);
  for (int bits : {8, 4})
    for (auto [k, o] : {std::pair{1024, 3072}, std::pair{3072, 1024}})
      for (int rows : bits == 8 ? rows8 : std::vector<int>(std::begin(kFewRows), std::end(kFewRows)))
        cases.push_back({rows, k, o, bits});
  benchmark::RegisterBenchmark("copy/256MiB", BM_copy)->Unit(benchmark::kMicrosecond);
  for (const QCase& c : cases) {
    benchmark::RegisterBenchmark(qname("q", c).c_str(), BM_quantized, c)->Unit(benchmark::kMicrosecond);
    if (few_rows_case(c.rows))
      benchmark::RegisterBenchmark(qname("q_cold", c).c_str(), BM_quantized_cold, c)->Unit(benchmark::kMicrosecond);
    if (c.bits == 8)
      benchmark::RegisterBenchmark(qname("q_sgemm", c).c_str(), BM_quantized_sgemm, c)->Unit(benchmark::kMicrosecond);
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
  const tamsel::bench::FastestRuns runs = tamsel::bench::runFastest(&argc, argv);

  // Under a filter only what ran is summarised; a ratio whose other half did not run prints as "-".
  const auto ran = [&](const std::string& name) {
    const auto at = runs.time.find(name);
    return at == runs.time.end() ? 0.0 : at->second;
  };
  const double copy_us = ran("copy/256MiB");
  const double copy_gbs = copy_us > 0 ? double(kCopyBytes) / (copy_us * 1e3) : 0.0;
  if (copy_gbs > 0) std::printf("\ncopy bandwidth (bytes read): %.1f GB/s\n", copy_gbs);
  // The products' ceilings for the pool's threads: GFLOP/s at the issue and pair rates of the instruction
  // the path's 8-bit products multiply with (AVX2 machines only), and at the FMA peak of its widest vector.
  const tamsel::bench::CoreRates core = tamsel::bench::measure_core_rates();
  const std::string path(mx::kernels::active_path_name());
  const int threads = mx::thread_count();
  struct Ceiling {
    const char* instruction;
    double issue, pair, flops;  // a ns, and floating-point operations' worth each
  };
  Ceiling int8{"-", 0, 0, 0};
  if (path == "avx2") int8 = {"vpmaddwd ymm", core.madd, core.pair, 32};
  if (path == "avx512") int8 = {"vpmaddwd zmm", core.madd512, core.pair512, 64};
  if (path == "avx2-vnni") int8 = {"vpdpbusd ymm", core.dpbusd, core.dpbusd, 64};  // it adds as it multiplies
  if (path == "avx512bf16") int8 = {"vpdpbusd zmm", core.dpbusd512, core.dpbusd512, 128};
  const bool wide = path == "avx512" || path == "avx512bf16";
  const double fma_peak = (wide ? core.fmadd512 * 32 : core.fmadd * 16) * threads;
  if (core.ghz > 0) {
    const auto line = [&](const char* what, double per_ns, double flops) {
      if (per_ns > 0)
        std::printf("  %-34s %5.2f a ns  %4.2f a cycle  %5.0f GFLOP/s a core\n", what, per_ns, per_ns / core.ghz,
                    per_ns * flops);
    };
    std::printf("one core at %.2f GHz (a chain of adds), independent register chains:\n", core.ghz);
    line("vpmaddwd ymm, 12 chains", core.madd, 32);
    line("vpmaddwd ymm + vpaddd, 9 sums", core.pair, 32);
    line("vpmaddwd ymm, 3x3 step, 6 loads", core.step, 32);
    line("vfmadd231ps ymm, 12 chains", core.fmadd, 16);
    line("vpdpbusd ymm (AVX-VNNI), 12 chains", core.dpbusd, 64);
    line("vpmaddwd zmm, 12 chains", core.madd512, 64);
    line("vpmaddwd zmm + vpaddd, 9 sums", core.pair512, 64);
    line("vpmaddwd zmm, 3x3 step, 6 loads", core.step512, 64);
    line("vfmadd231ps zmm, 12 chains", core.fmadd512, 32);
    line("vpdpbusd zmm, 12 chains", core.dpbusd512, 128);
    std::printf("path %s, %d threads: 8-bit products on %s: %.0f GFLOP/s at the issue rate, %.0f at the pair's; "
                "FMA peak %.0f GFLOP/s\n",
                path.c_str(), threads, int8.instruction, int8.issue * int8.flops * threads,
                int8.pair * int8.flops * threads, fma_peak);
  }
  std::printf("%-26s %10s %10s %10s %12s %8s %8s %8s %10s %s\n", "product rows×k×o", "µs", "GB/s", "/copy",
              "f32 µs ratio", "/issue", "/pair", "f32/FMA", "sgemm µs", "8-bit growth");
  const auto ratio = [](double a, double b) {
    char text[32] = "-";
    if (b > 0 && a > 0) std::snprintf(text, sizeof text, "%.2fx", a / b);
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
    const double flop = 2.0 * c.rows * c.k * c.o;
    const double gflops = flop / (us * 1e3);
    const double f32_us = ran(qname("f32", f));
    const bool b8 = c.bits == 8;
    const double sgemm_us = b8 ? ran(qname("q_sgemm", c)) : 0.0;
    char sgemm[32] = "-";
    if (sgemm_us > 0) std::snprintf(sgemm, sizeof sgemm, "%.1f", sgemm_us);
    // The bound on this row count's cost from the 8-bit products of 1, 16 and 64 rows of the same shape.
    std::string growth = "-";
    const auto at_rows = [&](int rows) { return ran(qname("q", QCase{rows, c.k, c.o, c.bits})); };
    double limit = 0;
    if (b8 && c.rows <= 16 && at_rows(1) > 0 && at_rows(16) > 0) limit = 1.3 * (c.rows / 16.0 * at_rows(16) + at_rows(1));
    if (b8 && c.rows > 64 && at_rows(64) > 0) limit = 1.2 * at_rows(64) / 64 * c.rows;
    if (limit > 0) {
      char text[64];
      std::snprintf(text, sizeof text, "%s (at most %.1f)", us <= limit ? "ok" : "OVER", limit);
      growth = text;
    }
    std::printf("%-26s %10.1f %10.1f %10s %12s %8s %8s %8s %10s %s\n", qname("q", c).c_str(), us, gbs,
                ratio(gbs, copy_gbs).c_str(), ratio(us, f32_us).c_str(),
                b8 ? ratio(gflops, int8.issue * int8.flops * threads).c_str() : "-",
                b8 ? ratio(gflops, int8.pair * int8.flops * threads).c_str() : "-",
                b8 && f32_us > 0 ? ratio(flop / (f32_us * 1e3), fma_peak).c_str() : "-", sgemm, growth.c_str());
  }
  std::printf("%s\n", runs.host.c_str());
  return 0;
}
