// mx::matmul against OpenBLAS's own sgemm on the matrix shapes of the speech engine: the decoder's
// projections (rows 1, 8, 64, 512 × 1024 × 3072 and back) and the 896-wide audio encoder's layers.
// Prints GFLOP/s per run and, at the end, mx's time over raw sgemm for every shape, with the OpenBLAS
// kernel and thread count the run used.
#include <cblas.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/compute_setup.h"
#include "bench/fastest_runs.h"
#include "mx/mx.h"

namespace mx = tamsel::mx;

namespace {

struct ShapeCase {
  int m, k, n;
};

// x [m, k] · Wᵀ with W [n, k], as a linear layer computes it.
const ShapeCase kShapes[] = {
    {1, 1024, 3072},  {8, 1024, 3072},  {64, 1024, 3072},  {512, 1024, 3072},  // decoder up projection
    {1, 3072, 1024},  {8, 3072, 1024},  {64, 3072, 1024},  {512, 3072, 1024},  // decoder down projection
    // The encoder's attention projections and MLP: a streaming pulse's 13–26 rows (up to 64 when
    // several chunks are unsettled), the whole-clip pass's hundreds.
    {13, 896, 896},   {21, 896, 896},   {26, 896, 896},   {64, 896, 896},   {104, 896, 896},   {780, 896, 896},
    {13, 896, 3584},  {21, 896, 3584},  {26, 896, 3584},  {64, 896, 3584},  {104, 896, 3584},  {780, 896, 3584},
    {13, 3584, 896},  {21, 3584, 896},  {26, 3584, 896},  {64, 3584, 896},  {104, 3584, 896},  {780, 3584, 896},
};

void report(benchmark::State& state, const ShapeCase& c, const std::string& name) {
  double flops = 2.0 * c.m * c.k * c.n;
  state.counters["GFLOP/s"] = benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
  (void)name;
}

void BM_raw_sgemm(benchmark::State& state, ShapeCase c) {
  mx::array x = mx::random::normal({c.m, c.k}, mx::float32, mx::random::key(1));
  mx::array w = mx::random::normal({c.n, c.k}, mx::float32, mx::random::key(2));
  std::vector<float> y(size_t(c.m) * c.n);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, c.m, c.n, c.k, 1.0f, x.data<float>(), c.k, w.data<float>(),
                c.k, 0.0f, y.data(), c.n);
    benchmark::DoNotOptimize(y.data());
  }
  report(state, c, "sgemm");
}

void BM_mx_matmul(benchmark::State& state, ShapeCase c, mx::Dtype t) {
  mx::array x = mx::astype(mx::random::normal({c.m, c.k}, mx::float32, mx::random::key(1)), t);
  mx::array w = mx::astype(mx::random::normal({c.n, c.k}, mx::float32, mx::random::key(2)), t);
  mx::array wt = mx::transpose(w);
  for (auto _ : state) {
    mx::array y = mx::matmul(x, wt);
    benchmark::DoNotOptimize(y.raw_data());
  }
  report(state, c, "mx");
}

std::string label(const ShapeCase& c) {
  return std::to_string(c.m) + "x" + std::to_string(c.k) + "x" + std::to_string(c.n);
}

}  // namespace

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup();
  for (const ShapeCase& c : kShapes) {
    benchmark::RegisterBenchmark(("sgemm/" + label(c)).c_str(), BM_raw_sgemm, c)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("mx_f32/" + label(c)).c_str(), BM_mx_matmul, c, mx::float32)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("mx_bf16/" + label(c)).c_str(), BM_mx_matmul, c, mx::bfloat16)
        ->Unit(benchmark::kMicrosecond);
  }
  const tamsel::bench::FastestRuns runs = tamsel::bench::runFastest(&argc, argv);
  const std::map<std::string, double>& us = runs.time;
  const std::string& host = runs.host;
  std::printf("\n%-18s %12s %12s %12s %9s %9s\n", "shape m×k×n", "sgemm µs", "mx f32 µs", "mx bf16 µs", "f32/raw",
              "GFLOP/s");
  for (const ShapeCase& c : kShapes) {
    std::string l = label(c);
    auto raw = us.find("sgemm/" + l), f32 = us.find("mx_f32/" + l), bf = us.find("mx_bf16/" + l);
    if (raw == us.end() || f32 == us.end()) continue;
    double flops = 2.0 * c.m * c.k * c.n;
    std::printf("%-18s %12.1f %12.1f %12.1f %8.3fx %9.1f\n", l.c_str(), raw->second, f32->second,
                bf == us.end() ? 0.0 : bf->second, f32->second / raw->second, flops / (f32->second * 1e3));
  }
  std::printf("mx on the %s kernels, %s; %s\n", mx::system_info().kernel_path.c_str(),
              mx::system_info().blas_kernel().c_str(), host.c_str());
  return 0;
}
