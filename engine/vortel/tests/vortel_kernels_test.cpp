#include "engine/vortel/vortel_kernels.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "engine/tests/engine_test_support.h"
#include "engine/vortel/tests/vortel_fixture.h"

namespace tamsel::engine {
namespace {

using VortelKernels::Path;
using testing::Packed;

// Restores every tuning value when a test is done with it.
struct TuningGuard {
  int chunked = VortelKernels::gemvChunkedMaxRows, maxRows = VortelKernels::gemvMaxRows, rows = VortelKernels::aluRows,
      codes = VortelKernels::aluCodes, bn = VortelKernels::qmmBN, bk = VortelKernels::qmmBK,
      split = VortelKernels::qmmMaxSplit;
  bool hw = VortelKernels::aluHardwareRound;
  std::optional<int> tileRows = VortelKernels::qmmTileRows;
  int64_t tile = VortelKernels::tileWeights;
  ~TuningGuard() {
    VortelKernels::gemvChunkedMaxRows = chunked;
    VortelKernels::gemvMaxRows = maxRows;
    VortelKernels::aluRows = rows;
    VortelKernels::aluCodes = codes;
    VortelKernels::aluHardwareRound = hw;
    VortelKernels::qmmTileRows = tileRows;
    VortelKernels::qmmBN = bn;
    VortelKernels::qmmBK = bk;
    VortelKernels::qmmMaxSplit = split;
    VortelKernels::tileWeights = tile;
  }
};

// The tiled path multiplies by its bfloat16 reconstruction through mx::matmul, whose avx512bf16 kernel
// rounds x to bfloat16 first: 2⁻⁸ of each term's magnitude.
double inputRounding(Path taken) {
  return taken == Path::tiled ? testing::bfloat16InputRounding() : 0;
}

// Expects y = x · Wᵀ within the output type's rounding plus float32 accumulation error (plus the
// rounding of x a path's product may apply, relative to each term's magnitude).
void expectProduct(const mx::array& x, const mx::array& w, const mx::array& y, const std::string& what,
                   double inputs = 0) {
  ASSERT_EQ(y.dtype(), x.dtype()) << what;
  const int K = w.shape(1), O = w.shape(0), M = static_cast<int>(x.size()) / K;
  ASSERT_EQ(static_cast<int>(y.size()), M * O) << what;
  const std::vector<float> xs = mx::astype(x, mx::float32).to_vector<float>(), ws = w.to_vector<float>(),
                           ys = mx::astype(y, mx::float32).to_vector<float>();
  const double eps = x.dtype() == mx::bfloat16 ? std::ldexp(1.0, -8) : x.dtype() == mx::float16 ? std::ldexp(1.0, -11) : 0;
  for (int m = 0; m < M; ++m)
    for (int o = 0; o < O; ++o) {
      double sum = 0, magnitude = 0;
      for (int k = 0; k < K; ++k) {
        sum += double(xs[m * K + k]) * ws[o * K + k];
        magnitude += std::abs(double(xs[m * K + k]) * ws[o * K + k]);
      }
      // The output type's rounding, then K float32 roundings of the terms' magnitudes (any order or split of K).
      ASSERT_NEAR(ys[m * O + o], sum, eps * std::abs(sum) + (K * std::ldexp(1.0, -24) + inputs) * magnitude + 1e-30)
          << what << " at " << m << ", " << o;
    }
}

mx::array activations(int rows, int K, mx::Dtype dtype, uint64_t seed) {
  return mx::astype(mx::random::normal({rows, K}, mx::float32, mx::random::key(seed)), dtype);
}

TEST(VortelKernelsTest, EveryPathMatchesReconstructionAndMatmul) {
  const Packed p = testing::randomPacked(128, 512, 3);
  const mx::array w = testing::dense(p);
  struct Expect {
    Path path;
    int rows;
    Path taken;
  };
  std::vector<Expect> cases;
  for (int rows : {1, 6, 7, 63, 64}) {
    for (Path path : {Path::gemvALU, Path::gemvLUT, Path::tiled, Path::gemm, Path::qmm}) cases.push_back({path, rows, path});
    cases.push_back({Path::automatic, rows, rows <= 6 ? Path::gemvALU : rows < 64 ? Path::qmm : Path::tiled});
  }
  for (mx::Dtype dtype : {mx::float32, mx::bfloat16, mx::float16})
    for (const Expect& c : cases) {
      const std::string what = VortelKernels::pathName(c.path) + " rows " + std::to_string(c.rows) + " " +
                               mx::dtype_name(dtype);
      const mx::array x = activations(c.rows, 512, dtype, 100 + c.rows);
      expectProduct(x, w, VortelKernels::project(x, p.codes, p.scale, p.meanQ, p.meanX, false, c.path), what,
                    inputRounding(c.taken));
      EXPECT_EQ(VortelKernels::lastLaunch().path, c.taken) << what;
    }
  // forceGEMM wins over the path.
  const mx::array x = activations(3, 512, mx::float32, 9);
  expectProduct(x, w, VortelKernels::project(x, p.codes, p.scale, p.meanQ, p.meanX, true, Path::gemvLUT), "forced");
  EXPECT_EQ(VortelKernels::lastLaunch().path, Path::gemm);
}

// Tuned launches (chunks, code steps, the library rounding, tile shapes, splits, tiled steps) compute
// the same products.
TEST(VortelKernelsTest, TuningValuesKeepTheProduct) {
  const Packed p = testing::randomPacked(192, 768, 4);
  const mx::array w = testing::dense(p);
  struct Case {
    const char* what;
    std::function<void()> tune;
    Path path;
    int rows;
    int chunks;
    int split;
    mx::Dtype dtype = mx::float32;
  };
  const Case cases[] = {
      {"13 rows in chunks of 6", [] {}, Path::gemvALU, 13, 3, 1},
      {"13 rows in chunks of 4", [] { VortelKernels::gemvMaxRows = 4; }, Path::gemvLUT, 13, 4, 1},
      {"2 rows a unit, 16 codes a step", [] { VortelKernels::aluRows = 2; VortelKernels::aluCodes = 16; }, Path::gemvALU, 5, 1, 1},
      {"128 codes a step", [] { VortelKernels::aluCodes = 128; }, Path::gemvALU, 1, 1, 1},
      {"library rounding", [] { VortelKernels::aluHardwareRound = true; }, Path::gemvALU, 8, 2, 1},
      {"QMM 16-row tiles, BN 64, BK 64", [] { VortelKernels::qmmTileRows = 16; VortelKernels::qmmBN = 64; VortelKernels::qmmBK = 64; },
       Path::qmm, 40, 0, 4},
      {"QMM BN not dividing O", [] { VortelKernels::qmmBN = 128; }, Path::qmm, 20, 0, 8},
      {"QMM without split", [] { VortelKernels::qmmMaxSplit = 1; }, Path::qmm, 33, 0, 1},
      {"QMM without split, bfloat16", [] { VortelKernels::qmmMaxSplit = 1; }, Path::qmm, 9, 0, 1, mx::bfloat16},
      {"GEMM of 8 splits, float16", [] {}, Path::gemm, 3, 0, 8, mx::float16},
      {"GEMM", [] {}, Path::gemm, 70, 0, 8},
      {"tiled in three steps", [] { VortelKernels::tileWeights = 64 * 768; }, Path::tiled, 65, 0, 1},
      {"tiled in steps of 64 rows", [] { VortelKernels::tileWeights = 10; }, Path::tiled, 2, 0, 1},
  };
  for (const Case& c : cases) {
    TuningGuard guard;
    c.tune();
    const mx::array x = activations(c.rows, 768, c.dtype, 7);
    expectProduct(x, w, VortelKernels::project(x, p.codes, p.scale, p.meanQ, p.meanX, false, c.path), c.what,
                  inputRounding(c.path));
    const VortelKernels::Launch& l = VortelKernels::lastLaunch();
    EXPECT_EQ(l.path, c.path) << c.what;
    if (c.chunks) {
      EXPECT_EQ(l.chunks, c.chunks) << c.what;
    }
    if (c.path == Path::qmm || c.path == Path::gemm) {
      EXPECT_EQ(l.split, c.split) << c.what;
    }
  }
}

// A one-hot activation row picks one column of the reconstruction, exactly, on every path.
TEST(VortelKernelsTest, OneHotRowsReturnReconstructedWeights) {
  const Packed p = testing::randomPacked(64, 256, 5);
  const mx::array bits = VortelKernels::reconstruct(p.codes, p.scale, p.meanQ, p.meanX);
  const mx::array columns = mx::astype(mx::transpose(mx::view(bits, mx::bfloat16)), mx::float32);  // [K, O]
  const mx::array x = mx::eye(256, mx::float32);
  for (Path path : {Path::gemvALU, Path::gemvLUT, Path::tiled, Path::gemm, Path::qmm}) {
    const mx::array y = VortelKernels::project(x, p.codes, p.scale, p.meanQ, p.meanX, false, path);
    EXPECT_TRUE(mx::array_equal(y, columns).item<bool>()) << VortelKernels::pathName(path);
    const mx::array yb = VortelKernels::project(mx::astype(x, mx::bfloat16), p.codes, p.scale, p.meanQ, p.meanX, false, path);
    EXPECT_TRUE(mx::array_equal(mx::astype(yb, mx::float32), columns).item<bool>()) << VortelKernels::pathName(path);
  }
}

TEST(VortelKernelsTest, ShapesAndEmptyInput) {
  const Packed p = testing::randomPacked(64, 256, 6);
  const mx::array x = mx::random::normal({2, 3, 256}, mx::float32, mx::random::key(1));
  const mx::array y = VortelKernels::project(x, p.codes, p.scale, p.meanQ, p.meanX);
  EXPECT_EQ(y.shape(), (mx::Shape{2, 3, 64}));
  expectProduct(x, testing::dense(p), y, "[2, 3, K]");
  const mx::array none = VortelKernels::project(mx::zeros({0, 256}, mx::bfloat16), p.codes, p.scale, p.meanQ, p.meanX);
  EXPECT_EQ(none.shape(), (mx::Shape{0, 64}));
  EXPECT_EQ(none.dtype(), mx::bfloat16);
  EXPECT_EQ(VortelKernels::project(mx::zeros({2, 0, 256}), p.codes, p.scale, p.meanQ, p.meanX).shape(),
            (mx::Shape{2, 0, 64}));
  // Gathered rows reconstruct like the whole matrix.
  const mx::array rows = mx::array({5, 0, 63}, mx::int32);
  auto gather = [&](const mx::array& a) { return mx::take(a, rows, 0); };
  EXPECT_TRUE(mx::array_equal(VortelKernels::reconstruct(gather(p.codes), gather(p.scale), gather(p.meanQ), gather(p.meanX)),
                              gather(VortelKernels::reconstruct(p.codes, p.scale, p.meanQ, p.meanX)))
                  .item<bool>());
}

TEST(VortelKernelsTest, PlansAndSplits) {
  struct Case {
    int64_t M, K, O;
    bool force;
    Path path, taken;
    int chunk, chunks;
  };
  const Case cases[] = {
      {1, 1024, 1024, false, Path::automatic, Path::gemvALU, 1, 1},
      {6, 1024, 1024, false, Path::automatic, Path::gemvALU, 6, 1},
      {7, 1024, 1024, false, Path::automatic, Path::qmm, 0, 0},
      {63, 1024, 1024, false, Path::automatic, Path::qmm, 0, 0},
      {64, 2048, 2048, false, Path::automatic, Path::tiled, 0, 0},
      {64, 8192, 6144, false, Path::automatic, Path::qmm, 0, 0},
      {13, 1024, 1024, false, Path::gemvALU, Path::gemvALU, 6, 3},
      {13, 1024, 1024, true, Path::gemvLUT, Path::gemm, 0, 0},
  };
  for (const Case& c : cases) {
    const VortelKernels::Launch l = VortelKernels::plan(c.M, c.K, c.O, c.force, c.path);
    EXPECT_EQ(l.path, c.taken) << c.M;
    EXPECT_EQ(l.chunk, c.chunk) << c.M;
    EXPECT_EQ(l.chunks, c.chunks) << c.M;
  }
  struct Split {
    int64_t tiles, k;
    int gemm;
  };
  for (const Split& s : {Split{200, 2048, 1}, Split{10, 2048, 16}, Split{10, 2304, 8}, Split{100, 2048, 2},
                         Split{100, 2080, 1}, Split{40, 2048, 4}, Split{20, 2048, 8}, Split{10, 2112, 2}})
    EXPECT_EQ(VortelKernels::gemmSplit(s.tiles, s.k), s.gemm) << s.tiles << " " << s.k;
  // 100 tiles, K / BK = 64: 1 → 2 (200 tiles) → 4 (400, the first above 256).
  EXPECT_EQ(VortelKernels::qmmSplit(100, 64 * 32), 4);
  EXPECT_EQ(VortelKernels::qmmSplit(1, 64 * 32), 16);
  EXPECT_EQ(VortelKernels::qmmSplit(1, 3 * 32), 1);
}

TEST(VortelKernelsDeathTest, RefusesSizesTheKernelsCannotTake) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Packed p = testing::randomPacked(64, 128, 7);
  EXPECT_DEATH(VortelKernels::project(mx::zeros({1, 128}), p.codes, p.scale, p.meanQ, p.meanX), "K % 256");
}

}  // namespace
}  // namespace tamsel::engine
