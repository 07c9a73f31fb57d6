#include "engine/vortel/vortel_kernels.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/check.h"
#include "engine/vortel/vortel_decode.h"
#include "engine/vortel/vortel_row_kernels.h"

namespace tamsel::engine::VortelKernels {

namespace {

constexpr int64_t kAutomaticTiledWeights = 33554432;

thread_local Launch last;

bool fits32(int64_t v) { return v >= 0 && v <= std::numeric_limits<int32_t>::max(); }

std::vector<float> floats(const mx::array& a) {
  std::vector<float> out(a.size());
  mx::detail::convert(a.raw_data(), a.dtype(), out.data(), mx::float32, a.size());
  return out;
}

Matrix matrixOf(const mx::fast::KernelCall& call, int64_t K, int64_t O) {
  return {call.input("codes").data<uint8_t>(), call.input("scale").data<float>(), call.input("mean_q").data<float>(),
          call.input("mean_x").data<float>(), K, O};
}

// One matrix-vector launch: grid z runs chunks of `chunk` rows; rows of a chunk go through in blocks of
// at most 8 (one pass over the codes each). Output rows are threaded in units of `unit` rows.
template <Decode D>
std::vector<mx::array> gemv(const mx::fast::KernelCall& call, int unit) {
  const int64_t K = call.template_int("K"), O = call.template_int("O"), chunk = call.template_int("M");
  const int64_t M = call.input("mr").item<int32_t>();
  std::vector<float> x = floats(call.input("x"));
  std::vector<float> y(static_cast<size_t>(M * O));
  const Matrix m = matrixOf(call, K, O);
  for (int64_t m0 = 0; m0 < M; m0 += chunk) {
    const int64_t mn = std::min(chunk, M - m0);
    mx::kernels::with_isa([&]<mx::kernels::Isa I>() {
      mx::parallel_for(O / unit, std::max<int64_t>(1, 32 / unit), [&](int64_t lo, int64_t hi) {
        for (int64_t b = 0; b < mn; b += 8) {
          const int rows = static_cast<int>(std::min<int64_t>(8, mn - b));
          for (int64_t o = lo * unit; o < hi * unit; ++o)
            rowsSpan<I, D>(rows, m, o, x.data() + (m0 + b) * K, 0, K / 8, y.data() + (m0 + b) * O + o, O);
        }
      });
    });
  }
  std::vector<mx::array> out = call.make_outputs();
  mx::detail::convert(y.data(), mx::float32, out[0].raw_data(), out[0].dtype(), y.size());
  return out;
}

// The tiled products (QMM and GEMM): work items of BN output rows × BM activation rows × a part of K,
// each weight decoded in registers once per block of 8 activation rows. The result holds `split`
// slices of K-span partial sums ([split, M, O]); K is cut into no more parts than the threads need
// (each part's sum goes to the first slice of its spans, the others stay zero), since on a CPU every
// extra partial sum costs a reduction while the tiles alone usually keep every thread busy.
std::vector<mx::array> tileKernel(const mx::fast::KernelCall& call, int64_t M, int64_t K, int64_t O, int64_t BM,
                                  int64_t BN, int64_t kspan) {
  const int64_t split = K / kspan, tilesN = O / BN, tilesM = (M + BM - 1) / BM, tiles = tilesN * tilesM;
  int64_t parts = 1;
  while (parts < split && tiles * parts < 2 * mx::thread_count()) parts *= 2;
  const int64_t spans = split / parts;  // K spans per part (split is a power of two)
  std::vector<float> x = floats(call.input("x"));
  std::vector<mx::array> out = call.make_outputs();
  // Partial sums (float32) are written in place; a single slice of another type goes through floats.
  const bool direct = out[0].dtype() == mx::float32;
  std::vector<float> staging(direct ? 0 : static_cast<size_t>(split * M * O));
  float* y = direct ? out[0].data<float>() : staging.data();
  if (direct && parts < split) std::fill(y, y + split * M * O, 0.0f);
  const Matrix m = matrixOf(call, K, O);
  mx::kernels::with_isa([&]<mx::kernels::Isa I>() {
    mx::parallel_for(tiles * parts, 1, [&](int64_t lo, int64_t hi) {
      for (int64_t item = lo; item < hi; ++item) {
        const int64_t p = item / tiles, rest = item % tiles;
        const int64_t n0 = (rest % tilesN) * BN, m0 = (rest / tilesN) * BM, m1 = std::min(M, m0 + BM);
        const int64_t z = p * spans, w0 = z * kspan / 8, w1 = (z + spans) * kspan / 8;
        for (int64_t b = m0; b < m1; b += 8) {
          const int rows = static_cast<int>(std::min<int64_t>(8, m1 - b));
          for (int64_t n = n0; n < n0 + BN; ++n)
            rowsSpan<I, Decode::table>(rows, m, n, x.data() + b * K, w0, w1, y + (z * M + b) * O + n, O);
        }
      }
    });
  });
  if (!direct) mx::detail::convert(y, mx::float32, out[0].raw_data(), out[0].dtype(), staging.size());
  return out;
}

// ---- Kernel objects, registered once.

const mx::fast::CustomKernel& reconstructKernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_vortel_reconstruct", [](const mx::fast::KernelCall& call) {
      const std::vector<int32_t> dims = call.input("dims").to_vector<int32_t>();
      const int64_t n = dims.at(0), h = dims.at(1), rows = h > 0 ? n / h : 0;
      const Matrix m{call.input("codes").data<uint8_t>(), call.input("scale").data<float>(),
                     call.input("mean_q").data<float>(), call.input("mean_x").data<float>(), 2 * h, rows};
      std::vector<mx::array> out = call.make_outputs();
      uint16_t* bits = out[0].data<uint16_t>();
      mx::parallel_for(rows, std::max<int64_t>(1, 16384 / std::max<int64_t>(h, 1)), [&](int64_t lo, int64_t hi) {
        uint16_t table[16];
        for (int64_t o = lo; o < hi; ++o)
          for (int64_t g = 0; g < m.groups(); ++g) {
            const int64_t at = m.stat(o, g);
            vortel::groupBits(m.scale[at], m.meanQ[at], m.meanX[at], table);
            vortel::lookupBits(m.row(o) + g * kGroupBytes, kGroupBytes, table, bits + o * 2 * h + g * kGroup);
          }
      });
      return out;
    });
    return mx::fast::metal_kernel("tamsel_vortel_reconstruct", {"codes", "scale", "mean_q", "mean_x", "dims"},
                                  {"bits"});
  }();
  return k;
}

const mx::fast::CustomKernel& gemvKernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_vortel_gemv_lut",
                              [](const mx::fast::KernelCall& call) { return gemv<Decode::table>(call, 8); });
    return mx::fast::metal_kernel("tamsel_vortel_gemv_lut", {"x", "codes", "scale", "mean_q", "mean_x", "mr"}, {"y"});
  }();
  return k;
}

const mx::fast::CustomKernel& gemvALUKernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_vortel_gemv_alu", [](const mx::fast::KernelCall& call) {
      const int R = call.template_int("R");
      return call.template_bool("HW") ? gemv<Decode::arithmeticLibraryRound>(call, R)
                                      : gemv<Decode::arithmetic>(call, R);
    });
    return mx::fast::metal_kernel("tamsel_vortel_gemv_alu", {"x", "codes", "scale", "mean_q", "mean_x", "mr"}, {"y"});
  }();
  return k;
}

const mx::fast::CustomKernel& qmmKernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_vortel_qmm", [](const mx::fast::KernelCall& call) {
      return tileKernel(call, call.input("mr").item<int32_t>(), call.template_int("K"), call.template_int("O"),
                        call.template_int("BM"), call.template_int("TBN"), call.template_int("KSPAN"));
    });
    return mx::fast::metal_kernel("tamsel_vortel_qmm", {"x", "codes", "scale", "mean_q", "mean_x", "mr"}, {"y"});
  }();
  return k;
}

const mx::fast::CustomKernel& gemmKernel() {
  static const mx::fast::CustomKernel k = [] {
    mx::fast::register_kernel("tamsel_vortel_gemm", [](const mx::fast::KernelCall& call) {
      const std::vector<int32_t> d = call.input("dims").to_vector<int32_t>();
      return tileKernel(call, d.at(0), d.at(1), d.at(2), 64, 64, d.at(3));
    });
    return mx::fast::metal_kernel("tamsel_vortel_gemm", {"x", "codes", "scale", "mean_q", "mean_x", "dims"}, {"y"});
  }();
  return k;
}

int32_t i32(int64_t v) { return static_cast<int32_t>(v); }

void checkStatistics(const mx::array& codes, const mx::array& scale, const mx::array& meanQ, const mx::array& meanX) {
  TAMSEL_CHECK(codes.dtype() == mx::uint8 && codes.ndim() == 2 && codes.shape(1) % 64 == 0,
               "Vortel kernels: codes must be uint8 [O, K/2] with K/2 a multiple of 64");
  const mx::Shape stats{codes.shape(0), codes.shape(1) / 64, 1};
  for (const mx::array* a : {&scale, &meanQ, &meanX})
    TAMSEL_CHECK(a->dtype() == mx::float32 && a->shape() == stats,
                 "Vortel kernels: statistics must be float32 [O, K/128, 1]");
}

}  // namespace

std::string pathName(Path path) {
  switch (path) {
    case Path::automatic: return "automatic";
    case Path::gemvALU: return "gemvALU";
    case Path::gemvLUT: return "gemvLUT";
    case Path::tiled: return "tiled";
    case Path::gemm: return "gemm";
    case Path::qmm: return "qmm";
  }
  return "?";
}

int gemmSplit(int64_t tiles, int64_t k) {
  const int64_t kb = k / 32;
  if (tiles > 128 || kb % 2 != 0) return 1;
  if (tiles > 64 || kb % 4 != 0) return 2;
  if (tiles > 32 || kb % 8 != 0) return 4;
  if (tiles > 16 || kb % 16 != 0) return 8;
  return 16;
}

int qmmSplit(int64_t tiles, int64_t k) {
  const int64_t steps = k / qmmBK;
  int factor = 1;
  while (factor < qmmMaxSplit && tiles * factor <= 256 && steps % (2 * factor) == 0) factor *= 2;
  return factor;
}

Launch plan(int64_t M, int64_t K, int64_t O, bool forceGEMM, Path path) {
  Launch l;
  l.rows = M;
  l.path = forceGEMM ? Path::gemm : path;
  if (l.path == Path::automatic) {
    if (M <= gemvChunkedMaxRows)
      l.path = Path::gemvALU;
    else if (M < 64 || O * K > kAutomaticTiledWeights)
      l.path = Path::qmm;
    else
      l.path = Path::tiled;
  }
  switch (l.path) {
    case Path::gemvALU:
    case Path::gemvLUT:
      TAMSEL_CHECK(gemvMaxRows >= 1, "Vortel projection: gemvMaxRows must be positive");
      l.chunk = static_cast<int>(std::min<int64_t>(M, gemvMaxRows));
      l.chunks = static_cast<int>((M + l.chunk - 1) / l.chunk);
      break;
    case Path::qmm: {
      TAMSEL_CHECK(qmmBN >= 1, "Vortel projection: qmmBN must be positive");
      l.tileRows = qmmTileRows.value_or(32);
      l.tileColumns = O % qmmBN == 0 ? qmmBN : 32;
      TAMSEL_CHECK(l.tileRows >= 1 && qmmBK >= 32 && qmmBK % 32 == 0 && K % qmmBK == 0,
                   "Vortel projection: QMM tile sizes");
      l.split = qmmSplit((O / l.tileColumns) * ((M + l.tileRows - 1) / l.tileRows), K);
      break;
    }
    case Path::gemm:
      l.tileRows = l.tileColumns = 64;
      l.split = gemmSplit((O / 64) * ((M + 63) / 64), K);
      break;
    default: break;
  }
  return l;
}

const Launch& lastLaunch() { return last; }

mx::array reconstruct(const mx::array& codes, const mx::array& scale, const mx::array& meanQ, const mx::array& meanX) {
  checkStatistics(codes, scale, meanQ, meanX);
  const int64_t h = codes.shape(1), n = static_cast<int64_t>(codes.size());
  TAMSEL_CHECK(fits32(n) && fits32(2 * h), "Vortel reconstruction: sizes must fit in 32 bits");
  const mx::array dims({i32(n), i32(h)});
  const int grid = i32((n + 255) / 256 * 256);
  return reconstructKernel()({codes, scale, meanQ, meanX, dims}, {{codes.shape(0), i32(2 * h)}}, {mx::uint16},
                             {grid, 1, 1}, {256, 1, 1})[0];
}

mx::array tiled(const mx::array& x, const mx::array& codes, const mx::array& scale, const mx::array& meanQ,
                const mx::array& meanX) {
  TAMSEL_CHECK(x.ndim() == 2 && x.shape(1) == 2 * static_cast<int64_t>(codes.shape(1)),
               "Vortel tiled product: x must be [M, 2 · codes width]");
  const int64_t K = x.shape(1), O = codes.shape(0);
  int64_t step = tileWeights / K;
  if (step < 64)
    step = O == 64 ? O : 64;
  else
    step = std::min(O, step / 64 * 64);
  std::vector<mx::array> parts;
  for (int64_t start = 0; start < O; start += step) {
    const int64_t end = std::min(start + step, O);
    auto rows = [&](const mx::array& a) { return a[mx::range(start, end)]; };
    const mx::array tile = mx::view(reconstruct(rows(codes), rows(scale), rows(meanQ), rows(meanX)), mx::bfloat16);
    parts.push_back(mx::matmul(x, mx::transpose(tile)));
  }
  return parts.size() == 1 ? parts.front() : mx::concatenate(std::move(parts), 1);
}

mx::array project(const mx::array& x, const mx::array& codes, const mx::array& scale, const mx::array& meanQ,
                  const mx::array& meanX, bool forceGEMM, Path path) {
  checkStatistics(codes, scale, meanQ, meanX);
  const int64_t K = 2 * static_cast<int64_t>(codes.shape(1)), O = codes.shape(0);
  TAMSEL_CHECK(x.ndim() >= 1 && x.shape(-1) == K, "Vortel projection: x's last axis must be 2 · codes width");
  TAMSEL_CHECK(K % 256 == 0 && O % 64 == 0, "Vortel projection: K % 256 == 0 and O % 64 == 0");
  const mx::Dtype T = x.dtype();
  TAMSEL_CHECK(T == mx::float32 || T == mx::float16 || T == mx::bfloat16,
               "Vortel projection: x must be float32, float16 or bfloat16");
  const int64_t M = static_cast<int64_t>(x.size()) / K;
  TAMSEL_CHECK(fits32(M) && fits32(K) && fits32(O) && fits32(M * O) && fits32(static_cast<int64_t>(codes.size())),
               "Vortel projection: sizes must fit in 32 bits");
  mx::Shape shape = x.shape();
  shape.back() = i32(O);
  if (M == 0) return mx::zeros(shape, T);
  const mx::array x2 = mx::reshape(x, {i32(M), i32(K)});
  const Launch l = plan(M, K, O, forceGEMM, path);
  const mx::array mr({i32(M)});
  mx::array y;
  switch (l.path) {
    case Path::gemvALU:
      TAMSEL_CHECK(aluRows >= 1 && aluCodes >= 8 && aluCodes % 8 == 0 && kGroup % aluCodes == 0,
                   "Vortel projection: aluCodes must be a multiple of 8 dividing 128, aluRows positive");
      TAMSEL_CHECK(O % aluRows == 0, "Vortel projection: aluRows must divide O");
      y = gemvALUKernel()({x2, codes, scale, meanQ, meanX, mr}, {{i32(M), i32(O)}}, {T},
                          {64, i32(O / (2 * aluRows)), l.chunks}, {64, 1, 1},
                          {{"T", T}, {"M", l.chunk}, {"K", i32(K)}, {"O", i32(O)}, {"R", aluRows}, {"V", aluCodes},
                           {"HW", aluHardwareRound}})[0];
      break;
    case Path::gemvLUT:
      y = gemvKernel()({x2, codes, scale, meanQ, meanX, mr}, {{i32(M), i32(O)}}, {T}, {64, i32(O / 8), l.chunks},
                       {64, 1, 1}, {{"T", T}, {"M", l.chunk}, {"K", i32(K)}, {"O", i32(O)}})[0];
      break;
    case Path::tiled:
      y = mx::astype(tiled(x2, codes, scale, meanQ, meanX), T);
      break;
    case Path::qmm: {
      const mx::Dtype OT = l.split == 1 ? T : mx::float32;
      const mx::Shape out = l.split == 1 ? mx::Shape{i32(M), i32(O)} : mx::Shape{l.split, i32(M), i32(O)};
      y = qmmKernel()({x2, codes, scale, meanQ, meanX, mr}, {out}, {OT},
                      {i32(128 * O / l.tileColumns), i32((M + l.tileRows - 1) / l.tileRows), l.split}, {128, 1, 1},
                      {{"T", T}, {"OT", OT}, {"K", i32(K)}, {"O", i32(O)}, {"BM", l.tileRows},
                       {"TBN", l.tileColumns}, {"TBK", qmmBK}, {"KSPAN", i32(K / l.split)}})[0];
      if (l.split > 1) y = mx::astype(mx::sum(y, 0), T);
      break;
    }
    case Path::gemm:
    case Path::automatic: {
      const mx::array dims({i32(M), i32(K), i32(O), i32(K / l.split)});
      y = gemmKernel()({x2, codes, scale, meanQ, meanX, dims}, {{l.split, i32(M), i32(O)}}, {mx::float32},
                       {i32(128 * O / 64), i32((M + 63) / 64), l.split}, {128, 1, 1}, {{"T", T}})[0];
      y = mx::astype(l.split == 1 ? mx::reshape(y, {i32(M), i32(O)}) : mx::sum(y, 0), T);
      break;
    }
  }
  last = l;
  return mx::reshape(y, shape);
}

}  // namespace tamsel::engine::VortelKernels
