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

std::string_view askedPath() {
  const char* asked = std::getenv("TAMSEL_MX_ISA");
  return asked ? std::string_view(asked) : std::string_view();
}

// The path the feature test and TAMSEL_MX_ISA call for, worked out again from cpu_supports (the avx2
// path's two forms, "avx2-vnni" and "avx2-novnni", name the avx2 path).
Isa expectedPath() {
  Isa best = Isa::portable;
  for (Isa isa : kPaths)
    if (kernels::cpu_supports(isa)) best = isa;
  const std::string_view asked = askedPath().starts_with("avx2-") ? "avx2" : askedPath();
  for (Isa isa : kPaths)
    if (kernels::isa_name(isa) == asked && isa < best) return isa;
  return best;
}

// Its name as the kernels report it: the avx2 path on a CPU with AVX-VNNI runs it unless told avx2-novnni.
std::string expectedPathName() {
  const bool vnni = kernels::cpu_has_avx_vnni() && askedPath() != "avx2-novnni";
  return expectedPath() == Isa::avx2 && vnni ? "avx2-vnni" : std::string(kernels::isa_name(expectedPath()));
}

// The quantised product's forms: each path, the avx2 path with and without AVX-VNNI.
struct ProductForm {
  Isa isa;
  bool avx_vnni;
  const char* name;
  bool runs() const { return kernels::cpu_supports(isa) && (!avx_vnni || kernels::cpu_has_avx_vnni()); }
  // Whether 8-bit codes multiply x rounded to int8 per row and group (vpdpbusd), not to 16 bits per row.
  bool int8Inputs() const { return isa == Isa::avx512bf16 || avx_vnni; }
  void product(const quant::Matrix& m, const float* x, int M, float* y) const {
    kernels::with_path(isa, [&]<Isa I>() { quant::stream_product<I>(m, x, M, y, avx_vnni); });
  }
};
constexpr ProductForm kProductForms[] = {{Isa::portable, false, "portable"},
                                         {Isa::avx2, false, "avx2-novnni"},
                                         {Isa::avx2, true, "avx2-vnni"},
                                         {Isa::avx512, false, "avx512"},
                                         {Isa::avx512bf16, false, "avx512bf16"}};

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
  EXPECT_EQ(kernels::active_path_name(), expectedPathName());
  EXPECT_TRUE(kernels::cpu_supports(Isa::portable));
  // AVX-VNNI comes with AVX2; the paths with AVX512-VNNI never take it, and int8 inputs follow the form.
  if (kernels::cpu_has_avx_vnni()) {
    EXPECT_TRUE(kernels::cpu_supports(Isa::avx2));
  }
  if (kernels::avx_vnni()) {
    EXPECT_TRUE(kernels::cpu_has_avx_vnni());
  }
  EXPECT_EQ(kernels::int8_products(), expectedPathName() == "avx2-vnni" || expectedPath() == Isa::avx512bf16);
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
  EXPECT_EQ(info.kernel_path, expectedPathName());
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

// The bound the VNNI products keep (avx512bf16, avx2 on AVX-VNNI; quant_kernels.cpp): x quantised to int8 per row and
// weight group, each element within e_g = s_g·(1/2 + 2⁻¹⁵) with s_g ≤ max(m_g/127·(1 + 2⁻²²), 2^(E−126)),
// m_g = max|x_g| and 2^E the row's unit (E = the exponent of max|x| within [−100, 126]); then
// Σ_g e_g·Σ|w_g| + (G + 10)·2⁻²⁴·Σ(|s·c| + |b|)(|x| + e_g) + 2^E·(2¹⁶·K + Σ|b|)·2⁻¹⁵⁰ + 2⁻¹⁵⁰.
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
    return quantised + (double(G) + 10) * std::ldexp(terms, -24) +
           std::ldexp(1.0, e) * (std::ldexp(double(K), 16) + biases_sum) * std::ldexp(1.0, -150) + std::ldexp(1.0, -150);
  }
};

// Every path this CPU runs (and both forms of the avx2 path), called directly: the streamed quantised
// product against a double-precision product of the dequantised weights. A float32 sum of K products is
// within K·2⁻²⁴·Σ|w·x| of the exact sum; the vector paths multiply 8-bit codes in integers, within
// Int8Bound (ByteBound where x goes to int8). For the other codes the paths that share the vector code
// (avx2, avx512) give the same bits.
// K = 640 ends in a part chunk, 27 outputs in a part tile of odd size and 22 in one of ten (past a vector
// of eight), 19 rows in a part block of rows.
TEST(KernelPaths, EveryPathOfTheQuantisedProductIsRight) {
  for (const ProductForm& form : kProductForms)
    if (!form.runs()) std::printf("skipped the %s form: this CPU does not run it\n", form.name);
  for (auto [O, K, bits] :
       {std::tuple{27, 256, 3}, std::tuple{27, 256, 4}, std::tuple{27, 256, 8}, std::tuple{27, 640, 4},
        std::tuple{27, 640, 8}, std::tuple{22, 256, 8}, std::tuple{22, 640, 8}}) {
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
    for (int M : {1, 2, 3, 4, 5, 8, 10, 13, 19, 24}) {
      const std::vector<float> x = random::normal({M, K}, float32, 0.0f, 1.0f, random::key(100 + M)).to_vector<float>();
      std::vector<float> vector_path;
      for (const ProductForm& form : kProductForms) {
        if (!form.runs()) continue;
        const Isa isa = form.isa;
        std::vector<float> y(size_t(M) * O);
        form.product(m, x.data(), M, y.data());
        const std::vector<float> scales = q[1].to_vector<float>(), biases = q[2].to_vector<float>();
        const Int8Bound int8{q[0].data<uint8_t>(), scales.data(), biases.data(), K, 64};
        const ByteBound bytes{q[0].data<uint8_t>(), scales.data(), biases.data(), K, 64};
        for (int r = 0; r < M; ++r)
          for (int o = 0; o < O; ++o) {
            const auto [exact, magnitude] = exactProduct(dense, x, r, o, K);
            const float* xr = x.data() + size_t(r) * K;
            const float* wo = dense.data() + size_t(o) * K;
            const double bound = bits != 8 || isa == Isa::portable ? K * std::ldexp(magnitude, -24)
                                 : form.int8Inputs()               ? bytes(xr, wo, o)
                                                                   : int8(xr, wo, o);
            EXPECT_NEAR(y[size_t(r) * O + o], exact, bound)
                << form.name << " bits " << bits << " rows " << M << " row " << r << " output " << o;
          }
        // 8-bit codes sum in 8 float lanes on avx2 and 16 on avx512, from int8 with VNNI: the bounds
        // above, not bits.
        if (isa == Isa::portable || bits == 8) continue;
        if (vector_path.empty())
          vector_path = y;
        else
          EXPECT_EQ(y, vector_path) << form.name << " bits " << bits;
      }
    }
  }
}

// The integer product of 8-bit codes on rows that strain a per-row or per-group step: one huge element
// beside ordinary ones, all zeros, values near the float range's ends (10⁻³⁶, where the step stops at 2⁻¹²⁷, and 10³⁰),
// groups 10⁴⁰ apart in one row, an outlier in one group, for every group size, chunk tails and row counts
// up to the streamed maximum; each within its form's bound of the float64 product (Int8Bound, ByteBound
// where x goes to int8), and each row the bits it gets alone. A row with an infinity or a NaN keeps the float product's
// non-finite results while the other rows of its call stay within the float bound.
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
    // Row counts that reach every form of the byte products at both widths and their mixes: one row at a
    // time, four rows to a register (one or two such registers), whole blocks of 8 or 16 rows in lanes, and
    // lanes with four-row registers after them.
    for (int M : {1, 2, 3, 4, 6, 7, 9, 13, 20, 24, int(quant::kStreamRows)}) {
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
      for (const ProductForm& form : kProductForms) {
        if (form.isa == Isa::portable || !form.runs()) continue;
        const auto run = [&](const float* xs, int rows, float* y) { form.product(m, xs, rows, y); };
        std::vector<float> y(size_t(M) * O);
        run(x.data(), M, y.data());
        for (int r = 0; r < M; ++r) {
          std::vector<float> alone(O);
          run(x.data() + size_t(r) * K, 1, alone.data());
          const float* xr = x.data() + size_t(r) * K;
          for (int o = 0; o < O; ++o) {
            const float* wo = dense.data() + size_t(o) * K;
            const double bound = form.int8Inputs() ? groupBound(xr, wo, o) : rowBound(xr, wo, o);
            ASSERT_NEAR(y[size_t(r) * O + o], exactProduct(dense, x, r, o, K).value, bound)
                << form.name << " K " << K << " group " << group << " rows " << M << " row " << r << " output " << o;
            ASSERT_EQ(alone[size_t(o)], y[size_t(r) * O + o]) << form.name << " row " << r << " output " << o;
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

// Many rows of 8-bit codes through quantized_matmul on the active path (the kernel tests run again on each
// lower one): more than a block of streamed rows, in uneven blocks (65 rows: 48 and 17; 130: 48, 48 and
// 34; 200: 64, 64, 64 and 8), each row within its path's bound of the float64 product and, on the vector
// paths, the very bits it gets alone. K = 640 ends in a part chunk, 27 outputs in a part tile.
TEST(KernelPaths, ManyRowsOfEightBitCodesStreamAndKeepEachRowsBits) {
  const int O = 27, K = 640;
  const array w = random::normal({O, K}, float32, 0.0f, 1.0f, random::key(7));
  const std::vector<array> q = quantize(w, 64, 8);
  const std::vector<float> dense = dequantize(q[0], q[1], q[2], 64, 8, "affine", std::nullopt, float32).to_vector<float>();
  const std::vector<float> scales = q[1].to_vector<float>(), biases = q[2].to_vector<float>();
  const Int8Bound int8{q[0].data<uint8_t>(), scales.data(), biases.data(), K, 64};
  const ByteBound bytes{q[0].data<uint8_t>(), scales.data(), biases.data(), K, 64};
  const bool vector_path = kernels::active_isa() != Isa::portable;
  for (int M : {65, 130, 200}) {
    const array x = random::normal({M, K}, float32, 0.0f, 1.0f, random::key(300 + M));
    const std::vector<float> xs = x.to_vector<float>();
    const std::vector<float> y = quantized_matmul(x, q[0], q[1], q[2], true, 64, 8).to_vector<float>();
    for (int r = 0; r < M; ++r) {
      const float* xr = xs.data() + size_t(r) * K;
      std::vector<float> alone;
      if (vector_path)
        alone = quantized_matmul(slice(x, {r, 0}, {r + 1, K}), q[0], q[1], q[2], true, 64, 8).to_vector<float>();
      for (int o = 0; o < O; ++o) {
        const auto [exact, magnitude] = exactProduct(dense, xs, r, o, K);
        const float* wo = dense.data() + size_t(o) * K;
        const double bound = !vector_path                ? K * std::ldexp(magnitude, -24)
                             : kernels::int8_products() ? bytes(xr, wo, o)
                                                        : int8(xr, wo, o);
        ASSERT_NEAR(y[size_t(r) * O + o], exact, bound) << "rows " << M << " row " << r << " output " << o;
        if (vector_path) {
          ASSERT_EQ(alone[size_t(o)], y[size_t(r) * O + o]) << "rows " << M << " row " << r << " output " << o;
        }
      }
    }
  }
}

// The bound of a dense product's result y against the exact sum (stream_rows.cpp): a float32 sum of K
// products and the beta term rounds at most K + 2 times (within (K + 2)·2⁻²⁴ of the magnitudes' sum, and
// 2⁻¹⁴⁹ each where results are subnormal); with bfloat16 dot products x is rounded to bfloat16 first
// (2⁻⁸ of each product's magnitude) and subnormal inputs and results count as zero.
// products: Σ|alpha·w·x|; magnitude: that plus |beta·y|; operands: Σ(|w| + |x|).
double denseBound(bool bf16Dot, int64_t K, double products, double magnitude, double operands) {
  if (!bf16Dot) return (K + 2) * (std::ldexp(magnitude, -24) + std::ldexp(1.0, -149));
  return std::ldexp(products, -8) + (K + 2) * std::ldexp(magnitude, -24) * (1 + std::ldexp(1.0, -8)) +
         std::ldexp(operands + 2.0 * K, -126);
}

// The few-row dense product on every path: within its path's bound of the exact one (a float32 sum's,
// or the bfloat16 dot product's for bfloat16 weights where the path has it), the other vector paths bit
// for bit alike, and each row and each output the same whether it is computed alone or in a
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
      const bool bf16Dot = std::is_same_v<T, bfloat16_t> && detail::bf16_dot_products(isa);
      std::vector<float> y = y0;
      run(x.data(), w, M, N, y.data());
      for (int r = 0; r < M; ++r)
        for (int o = 0; o < N; ++o) {
          double exact = 2.0 * y0[size_t(r) * N + o], products = 0, operands = 0;
          for (int k = 0; k < K; ++k) {
            const double p = 0.5 * double(float(w[size_t(o) * K + k])) * x[size_t(r) * K + k];
            exact += p;
            products += std::fabs(p);
            operands += std::fabs(double(float(w[size_t(o) * K + k]))) + std::fabs(x[size_t(r) * K + k]);
          }
          const double magnitude = products + std::fabs(2.0 * y0[size_t(r) * N + o]);
          ASSERT_NEAR(y[size_t(r) * N + o], exact, denseBound(bf16Dot, K, products, magnitude, operands))
              << kernels::isa_name(isa) << " " << M << "x" << N << "x" << K << " row " << r << " output " << o;
          float alone = y0[size_t(r) * N + o];
          run(x.data() + size_t(r) * K, w + size_t(o) * K, 1, 1, &alone);
          ASSERT_EQ(alone, y[size_t(r) * N + o])
              << kernels::isa_name(isa) << " " << M << "x" << N << "x" << K << " row " << r << " output " << o;
        }
      if (isa == Isa::portable || bf16Dot) continue;
      if (vector_path.empty())
        vector_path = y;
      else
        EXPECT_EQ(y, vector_path) << kernels::isa_name(isa);
    }
  }
}

// The dense bfloat16 product on inputs that strain it, on every path (beyond 32 rows on the paths with
// bfloat16 dot products, which take any number), at shapes on and around the edges of the dot product's
// steps (32 elements of k), blocks (4 rows × 6 outputs), tiles (12 outputs), chunks of K and groups of 32
// rows: rows of x with one huge element, all zeros, tiny (10⁻³⁶), subnormal (10⁻⁴⁰) and huge (10³⁰)
// values, beside weight rows of zeros, of tiny values and with one large element. Each result within its
// path's denseBound of the float64 product, each row the bits it gets alone (and row 0's outputs each
// alone), the same bits on a second call, and after a NaN or an infinity in x or in w the results
// non-finite exactly where the float64 product is, the others unchanged. matmul on the active path
// (which takes more than 32 rows through the dot product where it can) keeps the same bound.
TEST(KernelPaths, TheBf16ProductKeepsItsBoundOnHardInputs) {
  struct Shape3 {
    int M, N, K;
  };
  for (const auto [M, N, K] : {Shape3{1, 1, 1}, Shape3{1, 7, 31}, Shape3{2, 13, 32}, Shape3{3, 6, 33}, Shape3{4, 12, 63},
                               Shape3{5, 25, 64}, Shape3{9, 11, 65}, Shape3{31, 5, 257}, Shape3{32, 24, 300},
                               Shape3{33, 13, 904}, Shape3{64, 7, 96}, Shape3{70, 30, 200}}) {
    std::vector<float> x = random::normal({M, K}, float32, 0.0f, 1.0f, random::key(M * 31 + K)).to_vector<float>();
    for (int r = 0; r < M; ++r) {
      float* row = x.data() + size_t(r) * K;
      switch (r % 7) {
        case 1: row[(r * 37) % K] = 1e6f; break;
        case 2: std::fill_n(row, K, 0.0f); break;
        case 3: for (int k = 0; k < K; ++k) row[k] *= 1e-36f; break;
        case 4: for (int k = 0; k < K; ++k) row[k] *= 1e-40f; break;
        case 5: for (int k = 0; k < K; ++k) row[k] *= 1e30f; break;
        default: break;
      }
    }
    std::vector<float> wf = random::normal({N, K}, float32, 0.0f, 1.0f, random::key(N * 17 + K)).to_vector<float>();
    for (int o = 0; o < N; ++o) {
      float* row = wf.data() + size_t(o) * K;
      switch (o % 7) {
        case 1: std::fill_n(row, K, 0.0f); break;
        case 2: for (int k = 0; k < K; ++k) row[k] *= 1e-30f; break;
        case 3: row[(o * 11) % K] = 1e4f; break;
        default: break;
      }
    }
    std::vector<bfloat16_t> w(wf.begin(), wf.end());
    for (size_t i = 0; i < w.size(); ++i) wf[i] = float(w[i]);  // the weights as the kernels see them
    const auto exact = [&](const std::vector<float>& xs, const std::vector<float>& ws, int r, int o) {
      double value = 0, products = 0, operands = 0;
      for (int k = 0; k < K; ++k) {
        const double p = double(ws[size_t(o) * K + k]) * xs[size_t(r) * K + k];
        value += p;
        products += std::fabs(p);
        operands += std::fabs(double(ws[size_t(o) * K + k])) + std::fabs(xs[size_t(r) * K + k]);
      }
      return std::tuple{value, products, operands};
    };
    for (Isa isa : kPaths) {
      if (!kernels::cpu_supports(isa) || (M > detail::kStreamRows && !detail::bf16_dot_products(isa))) continue;
      const bool bf16Dot = detail::bf16_dot_products(isa);
      const auto run = [&](const float* xs, const bfloat16_t* ws, int64_t m, int64_t n) {
        std::vector<float> y(size_t(m * n), -1.0f);
        kernels::with_path(isa, [&]<Isa I>() { detail::stream_rows<I, bfloat16_t>(xs, ws, m, n, K, 1.0f, 0.0f, y.data()); });
        return y;
      };
      const std::vector<float> y = run(x.data(), w.data(), M, N);
      const std::string where = std::string(kernels::isa_name(isa)) + " " + std::to_string(M) + "x" +
                                std::to_string(N) + "x" + std::to_string(K);
      ASSERT_EQ(run(x.data(), w.data(), M, N), y) << where;
      for (int r = 0; r < M; ++r) {
        const std::vector<float> alone = run(x.data() + size_t(r) * K, w.data(), 1, N);
        for (int o = 0; o < N; ++o) {
          const auto [value, products, operands] = exact(x, wf, r, o);
          ASSERT_NEAR(y[size_t(r) * N + o], value, denseBound(bf16Dot, K, products, products, operands))
              << where << " row " << r << " output " << o;
          ASSERT_EQ(alone[size_t(o)], y[size_t(r) * N + o]) << where << " row " << r << " output " << o;
          if (r == 0) {
            ASSERT_EQ(run(x.data(), w.data() + size_t(o) * K, 1, 1)[0], y[size_t(o)]) << where << " output " << o;
          }
        }
      }
      // Not finite: in the last row of x, or first in weight row 1 (where a read past row 0's end would find it).
      for (const float bad : {__builtin_inff(), -__builtin_inff(), __builtin_nanf("")}) {
        for (const bool inWeights : {false, true}) {
          std::vector<float> xb = x, wb = wf;
          std::vector<bfloat16_t> wbits = w;
          if (inWeights && N > 1) {  // first of row 1, just past row 0's last
            wb[size_t(K)] = bad;
            wbits[size_t(K)] = bad;
          } else if (!inWeights) {
            xb[size_t(M - 1) * K + size_t(K / 2)] = bad;
          }
          const std::vector<float> yb = run(xb.data(), wbits.data(), M, N);
          for (int r = 0; r < M; ++r)
            for (int o = 0; o < N; ++o) {
              const bool touched = inWeights ? o == 1 : r == M - 1;
              const bool finite = std::isfinite(std::get<0>(exact(xb, wb, r, o)));
              ASSERT_EQ(std::isfinite(yb[size_t(r) * N + o]), finite)
                  << where << " bad " << bad << (inWeights ? " in w" : " in x") << " row " << r << " output " << o;
              if (!touched) {
                ASSERT_EQ(yb[size_t(r) * N + o], y[size_t(r) * N + o]) << where << " row " << r << " output " << o;
              }
            }
        }
      }
    }
    if (M <= detail::kStreamRows) continue;
    // Through matmul, on the active path.
    const array xa = array(x.data(), {M, K}, float32);
    const array wa = array(w.data(), {N, K}, bfloat16);
    const std::vector<float> y = matmul(xa, transpose(wa)).to_vector<float>();
    for (int r = 0; r < M; ++r)
      for (int o = 0; o < N; ++o) {
        const auto [value, products, operands] = exact(x, wf, r, o);
        ASSERT_NEAR(y[size_t(r) * N + o], value,
                    denseBound(detail::bf16_dot_products(kernels::active_isa()), K, products, products, operands))
            << "matmul " << M << "x" << N << "x" << K << " row " << r << " output " << o;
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
