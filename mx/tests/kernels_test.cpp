#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mx/mx.h"
#include "mx/ops/stream_rows.h"
#include "mx/quant/quant_kernels.h"

namespace tamsel::mx {
namespace {

using kernels::Isa;

constexpr Isa kPaths[] = {Isa::portable, Isa::avx2, Isa::avx512};

// The path the feature test and TAMSEL_MX_ISA call for, worked out again from cpu_supports.
Isa expectedPath() {
  Isa best = Isa::portable;
  for (Isa isa : kPaths)
    if (kernels::cpu_supports(isa)) best = isa;
  if (const char* asked = std::getenv("TAMSEL_MX_ISA"))
    for (Isa isa : kPaths)
      if (kernels::isa_name(isa) == std::string_view(asked) && isa < best) return isa;
  return best;
}

TEST(KernelPaths, ActivePathIsTheBestTheCpuRunsUnlessLowered) {
  EXPECT_EQ(kernels::active_isa(), expectedPath()) << kernels::isa_name(kernels::active_isa());
  EXPECT_TRUE(kernels::cpu_supports(Isa::portable));
}

// The setup line names the CPU as awk reads /proc/cpuinfo, and the path and threads the kernels use.
TEST(KernelPaths, SystemInfoNamesTheCpuAndTheKernelPath) {
  std::string cpu;
  if (FILE* awk = popen("awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo", "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, awk)) cpu = line;
    pclose(awk);
  }
  if (!cpu.empty() && cpu.back() == '\n') cpu.pop_back();
  const SystemInfo info = system_info();
  EXPECT_EQ(info.cpu, cpu.empty() ? "unknown CPU" : cpu);
  EXPECT_EQ(info.kernel_path, kernels::isa_name(expectedPath()));
  EXPECT_EQ(info.threads, thread_count());
  EXPECT_GE(info.blas_threads, 1);
  const std::string line = info.description();
  EXPECT_NE(line.find("CPU " + info.cpu + " ("), std::string::npos) << line;
  EXPECT_NE(line.find("mx " + info.kernel_path + " kernels, " + std::to_string(info.threads) + " threads (" +
                      info.threads_origin + ")"),
            std::string::npos)
      << line;
  // ctest holds the pool to two threads through the environment; without it, the default says so.
  if (const char* set = std::getenv("TAMSEL_MX_THREADS")) {
    EXPECT_EQ(info.threads_origin, std::string("TAMSEL_MX_THREADS=") + set);
  } else {
    EXPECT_TRUE(info.threads_origin.starts_with("default: at most ")) << info.threads_origin;
  }
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// Every path this CPU runs, called directly: the streamed quantised product against a double-precision
// product of the dequantised weights. A float32 sum of K products is within K·2⁻²⁴·Σ|w·x| of the exact
// sum; paths that share the vector code (avx2, avx512) give the same bits.
// K = 640 ends in a part chunk, 27 outputs in a part tile of odd size, 19 rows in a part block of rows.
TEST(KernelPaths, EveryPathOfTheQuantisedProductIsRight) {
  const int O = 27;
  for (auto [K, bits] : {std::pair{256, 3}, std::pair{256, 4}, std::pair{256, 8}, std::pair{640, 4}, std::pair{640, 8}}) {
    const array w = random::normal({O, K}, float32, 0.0f, 1.0f, random::key(bits + K));
    const std::vector<array> q = quantize(w, 64, bits);
    const std::vector<float> dense =
        dequantize(q[0], q[1], q[2], 64, bits, "affine", std::nullopt, float32).to_vector<float>();
    quant::Matrix m;
    m.f = {QuantizationMode::affine, 64, bits};
    m.words = q[0].shape(-1);
    m.O = O, m.K = K, m.groups = K / 64;
    m.w = q[0].data<uint32_t>();
    m.scales = q[1], m.biases = q[2], m.has_biases = true;
    for (int M : {1, 2, 5, 10, 19}) {
      const std::vector<float> x = random::normal({M, K}, float32, 0.0f, 1.0f, random::key(100 + M)).to_vector<float>();
      std::vector<float> vector_path;
      for (Isa isa : kPaths) {
        if (!kernels::cpu_supports(isa)) continue;
        std::vector<float> y(size_t(M) * O);
        switch (isa) {
          case Isa::portable:
            quant::stream_product<Isa::portable>(m, x.data(), M, y.data());
            break;
          case Isa::avx2:
            quant::stream_product<Isa::avx2>(m, x.data(), M, y.data());
            break;
          case Isa::avx512:
            quant::stream_product<Isa::avx512>(m, x.data(), M, y.data());
            break;
        }
        for (int r = 0; r < M; ++r)
          for (int o = 0; o < O; ++o) {
            double exact = 0, magnitude = 0;
            for (int k = 0; k < K; ++k) {
              const double p = double(dense[size_t(o) * K + k]) * x[size_t(r) * K + k];
              exact += p;
              magnitude += std::fabs(p);
            }
            EXPECT_NEAR(y[size_t(r) * O + o], exact, K * std::ldexp(magnitude, -24))
                << kernels::isa_name(isa) << " bits " << bits << " row " << r << " output " << o;
          }
        if (isa == Isa::portable) continue;
        if (vector_path.empty())
          vector_path = y;
        else
          EXPECT_EQ(y, vector_path) << kernels::isa_name(isa) << " bits " << bits;
      }
    }
  }
}

// The few-row dense product on every path: within a float32 sum's bound of the exact one, the vector
// paths bit for bit alike, and each row and each output the same whether it is computed alone or in a
// tile beside others (row counts and output counts that leave partial tiles and uneven blocks of rows,
// sums over several chunks of K with a tail of 8 and of fewer, beta's accumulation). Three rows stream
// the weights; from four on the rows share a widened panel, which must give the bits of a row alone.
template <typename T>
void checkFewRowProduct(Dtype t) {
  for (auto [M, N, K] : {std::tuple{13, 29, 904}, std::tuple{24, 8, 37}, std::tuple{5, 31, 896},
                         std::tuple{int(detail::kStreamRows), 14, 904}, std::tuple{3, 7, 904}}) {
    const std::vector<float> x = random::normal({M, K}, float32, 0.0f, 1.0f, random::key(M + K)).template to_vector<float>();
    const array wa = astype(random::normal({N, K}, float32, 0.0f, 1.0f, random::key(N)), t);
    const T* w = wa.template data<T>();
    const std::vector<float> y0 = random::normal({M, N}, float32, 0.0f, 1.0f, random::key(3)).template to_vector<float>();
    std::vector<float> vector_path;
    for (Isa isa : kPaths) {
      if (!kernels::cpu_supports(isa)) continue;
      const auto run = [&](const float* xs, const T* ws, int64_t m, int64_t n, float* y) {
        switch (isa) {
          case Isa::portable: return detail::stream_rows<Isa::portable, T>(xs, ws, m, n, K, 0.5f, 2.0f, y);
          case Isa::avx2: return detail::stream_rows<Isa::avx2, T>(xs, ws, m, n, K, 0.5f, 2.0f, y);
          case Isa::avx512: return detail::stream_rows<Isa::avx512, T>(xs, ws, m, n, K, 0.5f, 2.0f, y);
        }
      };
      std::vector<float> y = y0;
      run(x.data(), w, M, N, y.data());
      for (int r = 0; r < M; ++r)
        for (int o = 0; o < N; ++o) {
          double exact = 2.0 * y0[size_t(r) * N + o], magnitude = std::fabs(exact);
          for (int k = 0; k < K; ++k) {
            const double p = 0.5 * double(float(w[size_t(o) * K + k])) * x[size_t(r) * K + k];
            exact += p;
            magnitude += std::fabs(p);
          }
          ASSERT_NEAR(y[size_t(r) * N + o], exact, (K + 2) * std::ldexp(magnitude, -24))
              << kernels::isa_name(isa) << " " << M << "x" << N << "x" << K << " row " << r << " output " << o;
          float alone = y0[size_t(r) * N + o];
          run(x.data() + size_t(r) * K, w + size_t(o) * K, 1, 1, &alone);
          ASSERT_EQ(alone, y[size_t(r) * N + o])
              << kernels::isa_name(isa) << " " << M << "x" << N << "x" << K << " row " << r << " output " << o;
        }
      if (isa == Isa::portable) continue;
      if (vector_path.empty())
        vector_path = y;
      else
        EXPECT_EQ(y, vector_path) << kernels::isa_name(isa);
    }
  }
}

TEST(KernelPaths, EveryPathOfTheFewRowProductIsRightAndKeepsEachSumApart) {
  checkFewRowProduct<float>(float32);
  checkFewRowProduct<bfloat16_t>(bfloat16);
  checkFewRowProduct<float16_t>(float16);
}

}  // namespace
}  // namespace tamsel::mx
