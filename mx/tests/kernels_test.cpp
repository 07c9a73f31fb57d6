#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string_view>
#include <vector>

#include "mx/mx.h"
#include "mx/ops/stream_rows.h"
#include "mx/quant/quant_kernels.h"

namespace tamsel::mx {
namespace {

using kernels::Isa;

constexpr Isa kPaths[] = {Isa::portable, Isa::avx2, Isa::avx512, Isa::avx512bf16};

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

// Row r of x (K columns) times row o of the dense matrix in float64, and the sum of the products'
// magnitudes (what a float32 sum's rounding is bounded by).
struct ExactProduct {
  double value = 0, magnitude = 0;
};
ExactProduct exactProduct(const std::vector<float>& dense, const std::vector<float>& x, int r, int o, int K) {
  ExactProduct e;
  for (int k = 0; k < K; ++k) {
    const double p = double(dense[size_t(o) * K + k]) * x[size_t(r) * K + k];
    e.value += p;
    e.magnitude += std::fabs(p);
  }
  return e;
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

// The bound the vector paths' integer product of 8-bit affine codes keeps (quant_kernels.cpp): x
// quantised per row to 16 bits, |x − a·q| ≤ δ = max(max|x|/32767, 2⁻¹²⁸), and the float roundings of
// the group sums: δ·Σ|w| + (3G + 12)·2⁻²⁴·Σ(|s·c| + |b|)(|x| + δ) for G groups.
struct Int8Bound {
  const uint8_t* codes;  // [O, K]
  const float *scales, *biases;  // [O, G]
  int64_t K, group;
  double operator()(const float* x, const float* w, int64_t o) const {
    double maxabs = 0;
    for (int64_t k = 0; k < K; ++k) maxabs = std::max(maxabs, std::fabs(double(x[k])));
    const double delta = std::max(maxabs / 32767, std::ldexp(1.0, -128));
    const int64_t G = K / group;
    double weights = 0, terms = 0;
    for (int64_t k = 0; k < K; ++k) {
      const int64_t g = o * G + k / group;
      weights += std::fabs(double(w[k]));
      terms += (std::fabs(double(scales[g]) * codes[o * K + k]) + std::fabs(double(biases[g]))) * (std::fabs(double(x[k])) + delta);
    }
    return delta * weights + double(3 * G + 12) * std::ldexp(terms, -24);
  }
};

// The bound the avx512bf16 path's VNNI product keeps (quant_kernels.cpp): x quantised to int8 per row and
// weight group, each element within e_g = s_g·(1/2 + 2⁻¹⁵) with s_g ≤ max(m_g/127·(1 + 2⁻²²), 2^(E−126)),
// m_g = max|x_g| and 2^E the row's unit (E = the exponent of max|x| within [−100, 126]); then
// Σ_g e_g·Σ|w_g| + (⌈K/64⌉ + G + 10)·2⁻²⁴·Σ(|s·c| + |b|)(|x| + e_g) + 2^E·(2¹⁶·K + Σ|b|)·2⁻¹⁵⁰ + 2⁻¹⁵⁰.
struct ByteBound {
  const uint8_t* codes;  // [O, K]
  const float *scales, *biases;  // [O, G]
  int64_t K, group;
  double operator()(const float* x, const float* w, int64_t o) const {
    const int64_t G = K / group;
    double row_max = 0;
    for (int64_t k = 0; k < K; ++k) row_max = std::max(row_max, std::fabs(double(x[k])));
    int e = 0;
    if (row_max > 0) std::frexp(row_max, &e);
    e = std::clamp(e, -100, 126);
    double quantised = 0, terms = 0, biases_sum = 0;
    for (int64_t g = 0; g < G; ++g) {
      double m = 0, weights = 0;
      for (int64_t k = g * group; k < (g + 1) * group; ++k) {
        m = std::max(m, std::fabs(double(x[k])));
        weights += std::fabs(double(w[k]));
      }
      const double e_g = std::max(m / 127 * (1 + std::ldexp(1.0, -22)), std::ldexp(1.0, e - 126)) * (0.5 + std::ldexp(1.0, -15));
      quantised += e_g * weights;
      const double s = scales[o * G + g], b = biases[o * G + g];
      biases_sum += std::fabs(b);
      for (int64_t k = g * group; k < (g + 1) * group; ++k)
        terms += (std::fabs(s * codes[o * K + k]) + std::fabs(b)) * (std::fabs(double(x[k])) + e_g);
    }
    const double steps = double((K + 63) / 64);
    return quantised + (steps + double(G) + 10) * std::ldexp(terms, -24) +
           std::ldexp(1.0, e) * (std::ldexp(double(K), 16) + biases_sum) * std::ldexp(1.0, -150) + std::ldexp(1.0, -150);
  }
};

// Every path this CPU runs, called directly: the streamed quantised product against a double-precision
// product of the dequantised weights. A float32 sum of K products is within K·2⁻²⁴·Σ|w·x| of the exact
// sum; the vector paths multiply 8-bit codes in integers, within Int8Bound. For the other codes the paths
// that share the vector code (avx2, avx512) give the same bits.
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
        kernels::with_path(isa, [&]<Isa I>() { quant::stream_product<I>(m, x.data(), M, y.data()); });
        const std::vector<float> scales = q[1].to_vector<float>(), biases = q[2].to_vector<float>();
        const Int8Bound int8{q[0].data<uint8_t>(), scales.data(), biases.data(), K, 64};
        const ByteBound bytes{q[0].data<uint8_t>(), scales.data(), biases.data(), K, 64};
        for (int r = 0; r < M; ++r)
          for (int o = 0; o < O; ++o) {
            const auto [exact, magnitude] = exactProduct(dense, x, r, o, K);
            const float* xr = x.data() + size_t(r) * K;
            const float* wo = dense.data() + size_t(o) * K;
            const double bound = bits != 8 || isa == Isa::portable ? K * std::ldexp(magnitude, -24)
                                 : isa == Isa::avx512bf16          ? bytes(xr, wo, o)
                                                                   : int8(xr, wo, o);
            EXPECT_NEAR(y[size_t(r) * O + o], exact, bound)
                << kernels::isa_name(isa) << " bits " << bits << " row " << r << " output " << o;
          }
        // 8-bit codes sum in 8 float lanes on avx2 and 16 on avx512, from int8 on avx512bf16: the bounds
        // above, not bits.
        if (isa == Isa::portable || bits == 8) continue;
        if (vector_path.empty())
          vector_path = y;
        else
          EXPECT_EQ(y, vector_path) << kernels::isa_name(isa) << " bits " << bits;
      }
    }
  }
}

// The integer product of 8-bit codes on rows that strain a per-row or per-group step: one huge element
// beside ordinary ones, all zeros, values near the float range's ends (10⁻³⁶, where the step stops at 2⁻¹²⁷, and 10³⁰),
// groups 10⁴⁰ apart in one row, an outlier in one group, for every group size, chunk tails and row counts
// up to the streamed maximum; each within its path's bound of the float64 product (Int8Bound, ByteBound
// on avx512bf16), and each row the bits it gets alone. A row with an infinity or a NaN keeps the float product's non-finite
// results while the other rows of its call stay within the float bound.
TEST(KernelPaths, TheIntegerQuantisedProductKeepsItsBoundOnHardRows) {
  for (auto [K, group] : {std::pair{384, 128}, std::pair{640, 64}, std::pair{96, 32}}) {
    const int O = 29;
    // Odd outputs weigh the first group zero: its outlier (case 6 below) then leaves those outputs only the
    // other groups' bounds, which a step shared by the whole row would break.
    std::vector<float> wv = random::normal({O, K}, float32, 0.0f, 1.0f, random::key(K + group)).to_vector<float>();
    for (int o = 1; o < O; o += 2) std::fill_n(wv.begin() + size_t(o) * K, group, 0.0f);
    const array wa(wv.begin(), Shape{O, K});
    const std::vector<array> q = quantize(wa, group, 8);
    const std::vector<float> dense =
        dequantize(q[0], q[1], q[2], group, 8, "affine", std::nullopt, float32).to_vector<float>();
    const std::vector<float> scales = q[1].to_vector<float>(), biases = q[2].to_vector<float>();
    const Int8Bound rowBound{q[0].data<uint8_t>(), scales.data(), biases.data(), K, group};
    const ByteBound groupBound{q[0].data<uint8_t>(), scales.data(), biases.data(), K, group};
    quant::Matrix m;
    m.f = {QuantizationMode::affine, group, 8};
    m.words = q[0].shape(-1);
    m.O = O, m.K = K, m.groups = K / group;
    m.w = q[0].data<uint32_t>();
    m.scales = q[1], m.biases = q[2], m.has_biases = true;
    for (int M : {1, 2, 3, 7, int(quant::kStreamRows)}) {
      std::vector<float> x = random::normal({M, K}, float32, 0.0f, 1.0f, random::key(M * 7 + K)).to_vector<float>();
      for (int r = 0; r < M; ++r) {
        float* row = x.data() + size_t(r) * K;
        switch (r % 7) {
          case 1: row[(r * 37) % K] = 1e6f; break;
          case 2: std::fill_n(row, K, 0.0f); break;
          case 3: for (int k = 0; k < K; ++k) row[k] *= 1e-36f; break;
          case 4: for (int k = 0; k < K; ++k) row[k] *= 1e30f; break;
          // Groups of far apart magnitudes, one of them all zeros: each keeps its own step.
          case 5:
            for (int k = 0; k < K; ++k) row[k] *= (k / group) % 3 == 0 ? 1e-20f : (k / group) % 3 == 1 ? 1e20f : 0.0f;
            break;
          // One group's outlier beside ordinary groups.
          case 6: row[group / 2] = 3e4f; break;
          default: break;
        }
      }
      for (Isa isa : {Isa::avx2, Isa::avx512, Isa::avx512bf16}) {
        if (!kernels::cpu_supports(isa)) continue;
        const auto run = [&](const float* xs, int rows, float* y) {
          kernels::with_path(isa, [&]<Isa I>() { quant::stream_product<I>(m, xs, rows, y); });
        };
        std::vector<float> y(size_t(M) * O);
        run(x.data(), M, y.data());
        for (int r = 0; r < M; ++r) {
          std::vector<float> alone(O);
          run(x.data() + size_t(r) * K, 1, alone.data());
          const float* xr = x.data() + size_t(r) * K;
          for (int o = 0; o < O; ++o) {
            const float* wo = dense.data() + size_t(o) * K;
            const double bound = isa == Isa::avx512bf16 ? groupBound(xr, wo, o) : rowBound(xr, wo, o);
            ASSERT_NEAR(y[size_t(r) * O + o], exactProduct(dense, x, r, o, K).value, bound)
                << kernels::isa_name(isa) << " K " << K << " group " << group << " rows " << M << " row " << r
                << " output " << o;
            ASSERT_EQ(alone[size_t(o)], y[size_t(r) * O + o]) << kernels::isa_name(isa) << " row " << r << " output " << o;
          }
        }
        // A row that is not finite: the float product, its infinities and NaNs kept.
        for (float bad : {__builtin_inff(), __builtin_nanf("")}) {
          std::vector<float> xb = x;
          xb[size_t(M - 1) * K + 5] = bad;
          run(xb.data(), M, y.data());
          for (int o = 0; o < O; ++o) EXPECT_FALSE(std::isfinite(y[size_t(M - 1) * O + o])) << o;
          for (int r = 0; r + 1 < M; ++r)
            for (int o = 0; o < O; ++o) {
              const auto [exact, magnitude] = exactProduct(dense, x, r, o, K);
              ASSERT_NEAR(y[size_t(r) * O + o], exact, K * std::ldexp(magnitude, -24)) << "row " << r << " output " << o;
            }
        }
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
        kernels::with_path(isa, [&]<Isa I>() { detail::stream_rows<I, T>(xs, ws, m, n, K, 0.5f, 2.0f, y); });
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
