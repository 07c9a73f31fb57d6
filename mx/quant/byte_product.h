#pragma once
// Internal to quant_kernels.cpp, which is built once per instruction set (TAMSEL_KERNEL_ISA names
// the path): the products of 8-bit affine codes as stored, with VNNI (vpdpbusd).
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mx/quant/code_tiles.h"
#include "mx/quant/int_product.h"

namespace tamsel::mx::quant {
namespace {

#if TAMSEL_SIMD_AVX2
// With VNNI the codes multiply as they are stored: vpdpbusd takes groups of four unsigned codes against
// four signed bytes of x into int32 lanes, with no widening and no saturation (a lane's four products stay
// below 4·255·127). The avx512bf16 path runs it in 512-bit vectors (AVX512-VNNI), the avx2 path in 256-bit
// ones where the CPU has AVX-VNNI (VEX vpdpbusd: only the functions marked TAMSEL_BYTE_TARGET carry that
// target, the path's copy is built for AVX2, and stream_product reaches them only where the CPU has it).
// One code serves both widths (simd::Wide), with every rounding the same lane for lane. x is quantised
// once per product to int8 per row and per weight group: row r takes a unit 2^E (E the exponent of
// max|x_r|, kept within [−100, 126] so that the unit, its inverse and every step below stay normal
// floats), and group g the step s_g = 2^E·s'_g, s'_g = max(fl(fl(m_g·2^−E)/127), 2⁻¹²⁶) with
// m_g = max|x_g|, and q = round(x·2^−E/s') (|q| ≤ 127). So an outlier costs only its own group its
// precision, and
//   |x_k − s_g·q_k| ≤ e_g = s_g·(1/2 + 2⁻¹⁵)   (s_g ≤ max(m_g/127·(1 + 2⁻²²), 2^(E−126)))
// (the ½ of the rounding to an integer, the rest that of x·2^−E·fl(1/s')). Each (row, output, group)'s
// sum of codes × q is exact in int32 (|Σ| ≤ 128·255·127 < 2²⁴, so exact in float too) and enters the
// row and output's one float sum by one fused multiply-add with the (row, output, group) product
// fl(s_w·s'_g), group after group; the biases enter through each (row, group)'s fl(s'_g·Σq); the biases'
// sum is added and the result scaled by 2^E. Against the float64 product of the dequantised weights w_k
// (s_w·c_k + b, rounded):
//   |y − Σ_k w_k·x_k| ≤ Σ_g e_g·Σ_{k∈g}|w_k| + (G + 10)·2⁻²⁴·Σ_k (|s_w·c_k| + |b|)(|x_k| + e_g)
//                       + 2^E·(2¹⁶·K + Σ_g|b_g|)·2⁻¹⁵⁰ + 2⁻¹⁵⁰
// with G groups (G + 2 roundings reach a code's term: its scale, the groups' chain, the biases' add;
// G + 2 a bias's; two each dequantised weight); the last two terms are what roundings below the normal
// range (in the row's unit, then in y) may add. Each row's unit and steps are its own and every
// (row, output) sum runs through the same groups in the same order whatever the rows and outputs beside
// it and whichever form below computes it, so a row gets the same bits alone as in any call. A
// non-finite element sends the product to the float kernels.
#if TAMSEL_SIMD_AVX512BF16
#define TAMSEL_BYTE_PRODUCT 1
#define TAMSEL_BYTE_TARGET
#elif !TAMSEL_SIMD_AVX512
#define TAMSEL_BYTE_PRODUCT 1
#define TAMSEL_BYTE_TARGET gnu::target("avxvnni")
#endif

#if TAMSEL_BYTE_PRODUCT
// GCC 12 flags the undefined pass-through operand inside the 512-bit intrinsics as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
using ByteVec = simd::Wide;
constexpr int kByteLanes = ByteVec::kLanes;
static_assert(kTile <= 16);

// Rows by form: fewer than kByteBlockRows one at a time; more in blocks, as many whole blocks of W rows
// in lanes as they fill and the rest four rows to a register, each row a quarter of it, so that the lanes
// a product multiplies grow with its rows; a rest of kByteLaneTail rows or more takes one more block in
// lanes.
constexpr int kByteBlockRows = 3;
constexpr int kByteLaneTail = kByteLanes / 2 + 1;
constexpr int kQuarterLanes = kByteLanes / 4;  // a row's lanes in a register of the quarters form

struct ByteBlocks {
  int lanes = 0, quarters = 0;
};
constexpr ByteBlocks byte_blocks(int M) {
  if (M < kByteBlockRows) return {};
  const int lanes = M / kByteLanes, rest = M % kByteLanes;
  if (rest >= kByteLaneTail) return {lanes + 1, 0};
  return {lanes, (rest + 3) / 4};
}

// x quantised: q [M][K], each (row, group)'s s'_g and s'_g·Σq [M][groups], each row's unit 2^E. In
// blocks (byte_blocks) also the rows in lanes: xt [lane blocks][K/4][W] holds bytes 4k … 4k + 3 of rows
// Wj … Wj + W − 1 (zero past M), stept and qsumt [lane blocks][groups][W] their steps and s'_g·Σq; and
// the rows past them in quarters: quarter_x [quarter blocks][K/W][W] holds bytes Wc … Wc + W − 1 of the
// block's row r in its quarter r (lanes (W/4)·r …), quarter_step and quarter_qsum [quarter blocks][groups][W]
// and quarter_unit [quarter blocks][W] the row's values in those lanes (zero past M).
struct ByteRows {
  std::vector<int8_t> q;
  std::vector<float> step, qsum, unit;
  ByteBlocks blocks;
  std::vector<int32_t> xt, quarter_x;
  std::vector<float> stept, qsumt, quarter_step, quarter_qsum, quarter_unit;
};

// Quantises the M rows of x; false when an element is not finite.
inline bool quantise_bytes(const float* x, int M, int64_t K, int group, ByteRows& out) {
  using V = ByteVec;
  constexpr int W = kByteLanes;
  const int64_t groups = K / group;
  out.q.resize(size_t(M) * size_t(K));
  out.step.resize(size_t(M) * size_t(groups));
  out.qsum.resize(size_t(M) * size_t(groups));
  out.unit.resize(size_t(M));
  thread_local std::vector<float> maxima;
  maxima.resize(size_t(groups));
  for (int r = 0; r < M; ++r) {
    const float* xr = x + int64_t(r) * K;
    V::Mask bad = V::none();
    float row_max = 0;
    for (int64_t g = 0; g < groups; ++g) {
      V::F mx = V::zero();
      for (int64_t k = g * group; k < (g + 1) * group; k += W) {
        const V::F v = V::abs(V::loadu(xr + k));
        bad = V::or_not_finite(bad, v);
        mx = V::max(mx, v);
      }
      maxima[size_t(g)] = V::max_lanes(mx);
      row_max = std::max(row_max, maxima[size_t(g)]);
    }
    if (V::any(bad)) return false;
    int e = 0;
    if (row_max > 0) {
      std::frexp(row_max, &e);
      e = std::clamp(e, -100, 126);
    }
    const V::F down = V::set1(std::ldexp(1.0f, -e));
    out.unit[size_t(r)] = std::ldexp(1.0f, e);
    int8_t* qr = out.q.data() + int64_t(r) * K;
    float* steps = out.step.data() + int64_t(r) * groups;
    float* sums = out.qsum.data() + int64_t(r) * groups;
    for (int64_t g = 0; g < groups; ++g) {
      const float step = std::max(maxima[size_t(g)] * std::ldexp(1.0f, -e) / 127.0f, 0x1p-126f);
      const V::F inv = V::set1(1.0f / step);
      V::I sum = V::zero_i();
      for (int64_t k = g * group; k < (g + 1) * group; k += W) {
        // Rounded to nearest; |q| ≤ 127, so the saturating narrowing keeps it.
        const V::I q = V::round_i(V::mul(V::mul(V::loadu(xr + k), down), inv));
        sum = V::add_i(sum, q);
        V::store_i8(qr + k, q);
      }
      steps[g] = step;
      sums[g] = step * float(V::sum_i(sum));
    }
  }
  out.blocks = byte_blocks(M);
  const int64_t quads = K / 4;
  if (const int blocks = out.blocks.lanes; blocks > 0) {
    out.xt.resize(size_t(blocks) * size_t(quads) * W);
    out.stept.assign(size_t(blocks) * size_t(groups) * W, 0.0f);
    out.qsumt.assign(size_t(blocks) * size_t(groups) * W, 0.0f);
    for (int j = 0; j < blocks; ++j) {
      const int rows = std::min(W, M - W * j);
      const int8_t* base = out.q.data() + int64_t(W * j) * K;
      int32_t* xt = out.xt.data() + int64_t(j) * quads * W;
      // W quads of the block's rows at a time, transposed as 32-bit elements; the quads past the last
      // whole W (K is a multiple of 32, not always of 4W) one by one.
      int64_t k = 0;
      for (; k + W <= quads; k += W)
        V::transpose_block(reinterpret_cast<const float*>(base + 4 * k), quads, rows, reinterpret_cast<float*>(xt + k * W), W);
      for (; k < quads; ++k)
        for (int i = 0; i < W; ++i) {
          int32_t four = 0;
          if (i < rows) std::memcpy(&four, base + int64_t(i) * K + 4 * k, 4);
          xt[k * W + i] = four;
        }
      float* st = out.stept.data() + int64_t(j) * groups * W;
      float* qt = out.qsumt.data() + int64_t(j) * groups * W;
      for (int r = 0; r < rows; ++r) {
        const size_t at = size_t(W * j + r) * size_t(groups);
        for (int64_t g = 0; g < groups; ++g) {
          st[g * W + r] = out.step[at + size_t(g)];
          qt[g * W + r] = out.qsum[at + size_t(g)];
        }
      }
    }
  }
  if (const int blocks = out.blocks.quarters; blocks > 0) {
    constexpr int L = kQuarterLanes;
    const int64_t steps = K / W;
    out.quarter_x.assign(size_t(blocks) * size_t(steps) * W, 0);
    out.quarter_step.assign(size_t(blocks) * size_t(groups) * W, 0.0f);
    out.quarter_qsum.assign(size_t(blocks) * size_t(groups) * W, 0.0f);
    out.quarter_unit.assign(size_t(blocks) * W, 0.0f);
    for (int j = 0; j < blocks; ++j)
      for (int r = 0; r < 4; ++r) {
        const int row = W * out.blocks.lanes + 4 * j + r;
        if (row >= M) break;
        const int8_t* qr = out.q.data() + int64_t(row) * K;
        int32_t* xq = out.quarter_x.data() + int64_t(j) * steps * W + L * r;
        for (int64_t c = 0; c < steps; ++c) std::memcpy(xq + c * W, qr + W * c, W);
        for (int64_t g = 0; g < groups; ++g) {
          const size_t at = size_t((j * groups + g) * W + L * r);
          std::fill_n(out.quarter_step.data() + at, L, out.step[size_t(row * groups + g)]);
          std::fill_n(out.quarter_qsum.data() + at, L, out.qsum[size_t(row * groups + g)]);
        }
        std::fill_n(out.quarter_unit.data() + j * W + L * r, L, out.unit[size_t(row)]);
      }
  }
  return true;
}

// The exact int32 sums of one group of codes against x in W lanes (4W bytes an instruction; a group of 32
// in 512-bit vectors leaves the upper half zero).
template <int Group>
[[TAMSEL_BYTE_TARGET, gnu::always_inline]] inline ByteVec::I group_dot(const uint8_t* codes, const int8_t* x) {
  constexpr int step = std::min(Group, 4 * kByteLanes);
  ByteVec::I t = ByteVec::zero_i();
#pragma GCC unroll 4
  for (int k = 0; k < Group; k += step)
    t = ByteVec::dpbusd(t, ByteVec::loadb<step>(codes + k), ByteVec::loadb<step>(x + k));
  return t;
}

// Few rows, one at a time: per group, vpdpbusd over each output's codes as stored, the lanes summed into
// vectors of W of the tile's outputs, then one multiply-add by the group's scales st [G][16] times the
// row's step. f [M][16] gets each row's sums. With prefetch (one pass over the codes from memory) the next
// tile's codes at the same place are asked for on the first row.
template <int Group>
[[TAMSEL_BYTE_TARGET]] void byte_rows(int M, int n, const uint8_t* codes, int64_t bytes, const ByteRows& xq, int64_t K,
                                      int64_t G, const float* st, bool prefetch, float* f) {
  using V = ByteVec;
  constexpr int W = kByteLanes, H = 16 / W;  // vectors of outputs
  for (int r = 0; r < M; ++r) {
    const int8_t* xr = xq.q.data() + int64_t(r) * K;
    const float* steps = xq.step.data() + int64_t(r) * G;
    V::F acc[H];
    for (int h = 0; h < H; ++h) acc[h] = V::zero();
    for (int64_t g = 0; g < G; ++g) {
      const int64_t k = g * Group;
      const V::F step = V::set1(steps[g]);
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) {
        if (W * h >= n) break;
        V::I t[W];
#pragma GCC unroll 16
        for (int p = 0; p < W; ++p)
          t[p] = W * h + p < n ? group_dot<Group>(codes + (W * h + p) * bytes + k, xr + k) : V::zero_i();
        const V::F scale = V::mul(V::load(st + g * 16 + W * h), step);
        acc[h] = V::fmadd(V::to_float(V::lane_sums(t)), scale, acc[h]);
      }
      if (prefetch && r == 0) {
#pragma GCC unroll 16
        for (int p = 0; p < kTile; ++p)
          for (int c = 0; c < Group; c += 64)
            _mm_prefetch(reinterpret_cast<const char*>(codes + (kTile + p) * bytes + k + c), _MM_HINT_T0);
      }
    }
    for (int h = 0; h < H; ++h) V::store(f + r * 16 + W * h, acc[h]);
  }
}

// The lanes form keeps P·J int32 sums, J rows' vectors and a broadcast in registers: twelve outputs at a
// time where they fit, else six, over as many blocks of rows as fit with six.
constexpr int lane_outputs_for(int J) { return 12 * J + J + 1 <= ByteVec::kRegisters ? 12 : 6; }
constexpr int kLaneBlocks = (ByteVec::kRegisters - 1) / 7;

// More rows, W to a register: per four codes of P outputs, each output's four bytes broadcast against J
// blocks of rows in lanes (xq.xt's blocks j0 … j0 + J − 1), the group's int32 sums kept in registers, then
// one multiply-add a group by the output's scale times the rows' steps (xq.stept). s is the first output's
// scales (the next output's G further); output p's block j of sums goes to f + (j·kTile + p)·W. The first
// blocks ask for the next tile's codes at the same place as each group ends, as byte_quarters does, unless
// byte_quarters reads the tile after them and asks then (asked for twice, 19 rows from memory took 279 to
// 309 µs against 271 to 296).
template <int J, int P, int Group>
[[TAMSEL_BYTE_TARGET, gnu::noinline]] void byte_lanes(const uint8_t* codes, int64_t bytes, const ByteRows& xq, int j0,
                                                      int64_t quads, int64_t G, const float* s, float* f) {
  using V = ByteVec;
  constexpr int W = kByteLanes;
  static_assert(P * J + J + 1 <= V::kRegisters);
  constexpr int Q = Group / 4;
  const int32_t* xt = xq.xt.data() + int64_t(j0) * quads * W;
  const float* stept = xq.stept.data() + int64_t(j0) * G * W;
  for (int64_t g = 0; g < G; ++g) {
    V::I a[P][J];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
      for (int j = 0; j < J; ++j) a[p][j] = V::zero_i();
#pragma GCC unroll 32
    for (int q = 0; q < Q; ++q) {
      const int64_t kq = g * Q + q;
      V::I xv[J];
#pragma GCC unroll 4
      for (int j = 0; j < J; ++j) xv[j] = V::loadu_i(xt + (j * quads + kq) * W);
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        int32_t four;
        std::memcpy(&four, codes + p * bytes + 4 * kq, 4);
        const V::I w = V::set1_i(four);
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) a[p][j] = V::dpbusd(a[p][j], w, xv[j]);
      }
    }
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
      for (int j = 0; j < J; ++j) {
        float* fp = f + (j * kTile + p) * W;
        const V::F scale = V::mul(V::set1(s[p * G + g]), V::loadu(stept + (j * G + g) * W));
        const V::F before = g == 0 ? V::zero() : V::load(fp);
        V::store(fp, V::fmadd(V::to_float(a[p][j]), scale, before));
      }
    if (j0 == 0 && xq.blocks.quarters == 0) {
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p)
        for (int c = 0; c < Group; c += 64)
          _mm_prefetch(reinterpret_cast<const char*>(codes + (kTile + p) * bytes + g * Group + c), _MM_HINT_T0);
    }
  }
}

// The tile's outputs over J blocks of rows from j0 (J below the most that fit: the blocks left), P at a
// time, the rest one by one. f [blocks][kTile][W].
template <int J, int Group>
[[TAMSEL_BYTE_TARGET]] void byte_lanes_of(int left, int n, const uint8_t* codes, int64_t bytes, const ByteRows& xq,
                                          int j0, int64_t quads, int64_t G, const float* s, float* f) {
  if constexpr (J > 1) {
    if (left < J) return byte_lanes_of<J - 1, Group>(left, n, codes, bytes, xq, j0, quads, G, s, f);
  }
  constexpr int P = lane_outputs_for(J);
  static_assert(kTile % P == 0);
  int i = 0;
  float* const fj = f + j0 * kTile * kByteLanes;
  for (; i + P <= n; i += P) byte_lanes<J, P, Group>(codes + i * bytes, bytes, xq, j0, quads, G, s + i * G, fj + i * kByteLanes);
  for (; i < n; ++i) byte_lanes<J, 1, Group>(codes + i * bytes, bytes, xq, j0, quads, G, s + i * G, fj + i * kByteLanes);
}

// The lanes form's results into y: per block of rows, each output's biases' part Σ_g b_g·(s'_g·Σq) in the
// rows' lanes (the chain int_biases runs for a row, so the same bits; the outputs' chains side by side),
// added to its sums and scaled by the rows' units, then turned into rows. f [blocks][kTile][W]; b [n][G]
// (room for kTile outputs: past n its values are taken into lanes no row keeps).
void byte_lane_outputs(const Matrix& m, int M, int n, const float* b, const ByteRows& xq, const float* f, float* y) {
  using V = ByteVec;
  constexpr int W = kByteLanes, H = 16 / W;
  const int64_t G = m.groups;
  for (int j = 0; j < xq.blocks.lanes; ++j) {
    const float* qt = xq.qsumt.data() + int64_t(j) * G * W;
    // v[h][c]: output W·h + c (zero past n), a block of rows in its lanes.
    V::F v[H][W];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) v[i / W][i % W] = V::zero();
    for (int64_t g = 0; g < G; ++g) {
      const V::F q = V::loadu(qt + g * W);
#pragma GCC unroll 12
      for (int i = 0; i < kTile; ++i) v[i / W][i % W] = V::fmadd(V::set1(b[i * G + g]), q, v[i / W][i % W]);
    }
    const int rows = std::min(W, M - W * j);
    const V::F unit = V::load_first(xq.unit.data() + W * j, rows);
#pragma GCC unroll 12
    for (int i = 0; i < kTile; ++i) {
      V::F& e = v[i / W][i % W];
      e = i < n ? V::mul(unit, V::add(V::load(f + (j * kTile + i) * W), e)) : V::zero();
    }
    for (int h = 0; h < H; ++h) V::transpose(v[h]);
    for (int lane = 0; lane < rows; ++lane) {
      float* yr = y + int64_t(W * j + lane) * m.O;
      for (int h = 0; h < H && W * h < n; ++h) V::store_first(yr + W * h, v[h][lane], n - W * h);
    }
  }
}

// The quarters form keeps P·J int32 sums, J blocks' vectors and the codes' broadcast in registers: a
// whole tile's outputs at a time for the blocks a product can have.
constexpr int kQuarterBlocks = (kByteLaneTail + 2) / 4;
constexpr int kTileSums = kTile / kQuarterLanes;  // vectors of sums a block of rows in quarters fills

// Four rows to a register, each row a quarter of it: per W codes of P outputs, each output's W bytes
// broadcast into every quarter against the J blocks of four rows (xq.quarter_x), so that every lane
// multiplies a row's codes however few the rows. A group's int32 sums stay in registers, then each
// quarter's lanes are summed (quarter_sums, W/4 outputs at a time: lane (W/4)·r + t for row r and output
// (W/4)·v + t of the vector v), and added by one multiply-add a group with the outputs' scales (st [G][16]
// from the first output, by group) times the rows' steps (xq.quarter_step). Output p reads the codes of
// min(p, last), so that a tile's last vector reads none past the tile; f + (j·kTileSums + v)·W gets block
// j's vector v. The next tile's codes at the same place are asked for as each group ends: the codes pass
// once from memory, and without it four rows from memory took twice their time in the caches.
template <int J, int P, int Group>
[[TAMSEL_BYTE_TARGET, gnu::noinline]] void byte_quarters(const uint8_t* codes, int64_t bytes, int last,
                                                         const ByteRows& xq, int64_t steps, int64_t G,
                                                         const float* st, float* f) {
  using V = ByteVec;
  constexpr int W = kByteLanes, L = kQuarterLanes, Steps = Group / W;
  static_assert(P % L == 0 && P * J + J + 1 <= V::kRegisters);
  const int32_t* xs = xq.quarter_x.data();
  const float* rows_step = xq.quarter_step.data();
  const uint8_t* row[P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) row[p] = codes + std::min(p, last) * bytes;
  for (int64_t g = 0; g < G; ++g) {
    V::I a[P][J];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 8
      for (int j = 0; j < J; ++j) a[p][j] = V::zero_i();
#pragma GCC unroll 16
    for (int i = 0; i < Steps; ++i) {
      const int64_t c = g * Steps + i;
      V::I xv[J];
#pragma GCC unroll 8
      for (int j = 0; j < J; ++j) xv[j] = V::loadu_i(xs + (j * steps + c) * W);
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        const V::I w = V::loadb_quarters(row[p] + W * c);
#pragma GCC unroll 8
        for (int j = 0; j < J; ++j) a[p][j] = V::dpbusd(a[p][j], w, xv[j]);
      }
    }
#pragma GCC unroll 6
    for (int v = 0; v < P / L; ++v)
#pragma GCC unroll 8
      for (int j = 0; j < J; ++j) {
        V::I part[L];
#pragma GCC unroll 4
        for (int t = 0; t < L; ++t) part[t] = a[L * v + t][j];
        const V::F scale = V::mul(V::load_quarters(st + g * 16 + L * v), V::loadu(rows_step + (j * G + g) * W));
        float* fp = f + (j * kTileSums + v) * W;
        const V::F before = g == 0 ? V::zero() : V::load(fp);
        V::store(fp, V::fmadd(V::to_float(V::quarter_sums(part)), scale, before));
      }
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
      for (int c = 0; c < Group; c += 64)
        _mm_prefetch(reinterpret_cast<const char*>(codes + (kTile + p) * bytes + g * Group + c), _MM_HINT_T0);
  }
}

// The tile's outputs over the J blocks of four rows (J below the most: the blocks there are), all at once
// in a whole tile, else W/4 at a time. f [quarter blocks][kTileSums][W].
template <int J, int Group>
[[TAMSEL_BYTE_TARGET]] void byte_quarters_of(int blocks, int n, const uint8_t* codes, int64_t bytes,
                                             const ByteRows& xq, int64_t steps, int64_t G, const float* st, float* f) {
  if constexpr (J > 1) {
    if (blocks < J) return byte_quarters_of<J - 1, Group>(blocks, n, codes, bytes, xq, steps, G, st, f);
  }
  constexpr int P = kTile, L = kQuarterLanes;
  const int outputs = (n + L - 1) / L * L;
  int i = 0;
  for (; i + P <= outputs; i += P)
    byte_quarters<J, P, Group>(codes + i * bytes, bytes, n - 1 - i, xq, steps, G, st + i, f + i / L * kByteLanes);
  for (; i < outputs; i += L)
    byte_quarters<J, L, Group>(codes + i * bytes, bytes, n - 1 - i, xq, steps, G, st + i, f + i / L * kByteLanes);
}

// The quarters form's results into y: per block and vector of sums, the biases' part Σ_g b_g·(s'_g·Σq) in
// their lanes (bt [G][16] the tile's biases by group; the chain int_biases runs for a row, so the same
// bits), added to the sums and scaled by the rows' units, each row's quarter stored into its row.
void byte_quarter_outputs(const Matrix& m, int M, int n, const float* bt, const ByteRows& xq, const float* f,
                          float* y) {
  using V = ByteVec;
  constexpr int W = kByteLanes, L = kQuarterLanes;
  const int64_t G = m.groups;
  for (int j = 0; j < xq.blocks.quarters; ++j) {
    const float* qs = xq.quarter_qsum.data() + int64_t(j) * G * W;
    const V::F unit = V::loadu(xq.quarter_unit.data() + j * W);
    for (int v = 0; L * v < n; ++v) {
      V::F b = V::zero();
      for (int64_t g = 0; g < G; ++g) b = V::fmadd(V::load_quarters(bt + g * 16 + L * v), V::loadu(qs + g * W), b);
      const V::F e = V::mul(unit, V::add(V::load(f + (j * kTileSums + v) * W), b));
      for (int r = 0; r < 4; ++r) {
        const int row = W * xq.blocks.lanes + 4 * j + r;
        if (row < M) V::store_quarter(y + int64_t(row) * m.O + L * v, e, r, n - L * v);
      }
    }
  }
}

// The tile's n outputs for every row. Either form sums each (row, output, group) exactly in int32 and adds
// it, scaled, to one float sum per (row, output) group after group, so that a row gets the same bits
// whichever form its call takes and whatever rows share it.
template <int Group>
[[TAMSEL_BYTE_TARGET]] void byte_tile(const Matrix& m, int M, int n, const uint32_t* row0, const float* s,
                                      const float* b, const ByteRows& xq, float* y) {
  const int64_t G = m.groups, K = m.K, bytes = m.words * 4;
  const uint8_t* codes = reinterpret_cast<const uint8_t*>(row0);
  thread_local std::vector<float> scratch;
  const ByteBlocks blocks = xq.blocks;
  const size_t sums = size_t(std::max<int64_t>(int64_t(M) * 16, int64_t(kTile) * blocks.lanes * kByteLanes)) +
                      size_t(kTileSums) * blocks.quarters * kByteLanes;
  if (scratch.size() < size_t(G) * 32 + sums + 16) scratch.resize(size_t(G) * 32 + sums + 16);
  float* const f = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(scratch.data()) + 63) & ~uintptr_t(63));
  float* const fq = f + sums - size_t(kTileSums) * blocks.quarters * kByteLanes;  // the quarters' sums
  float* const st = f + sums;  // the scales [G][16], zero past n
  float* const bt = st + G * 16;  // the quarters' biases [G][16], zero past n
  if (blocks.lanes > 0) {
    const int64_t quads = K / 4;
    for (int j0 = 0; j0 < blocks.lanes; j0 += kLaneBlocks)
      byte_lanes_of<kLaneBlocks, Group>(blocks.lanes - j0, n, codes, bytes, xq, j0, quads, G, s, f);
    byte_lane_outputs(m, M, n, b, xq, f, y);
  }
  if (blocks.quarters > 0) {
    const int64_t steps = K / kByteLanes;
    by_group(s, n, G, st);
    by_group(b, n, G, bt);
    byte_quarters_of<kQuarterBlocks, Group>(blocks.quarters, n, codes, bytes, xq, steps, G, st, fq);
    byte_quarter_outputs(m, M, n, bt, xq, fq, y);
  }
  if (blocks.lanes > 0 || blocks.quarters > 0) return;
  by_group(s, n, G, st);
  byte_rows<Group>(M, n, codes, bytes, xq, K, G, st, M <= 2, f);
  const float* const bias = tile_biases(b, n, G, M, xq.qsum.data());
  for (int r = 0; r < M; ++r) {
    const float unit = xq.unit[size_t(r)];
    float* yr = y + r * m.O;
    for (int i = 0; i < n; ++i) yr[i] = unit * (f[r * 16 + i] + bias[r * 16 + i]);
  }
}
#pragma GCC diagnostic pop

void byte_tile_of(const Matrix& m, int M, int n, const uint32_t* row0, const float* s, const float* b,
                  const ByteRows& xq, float* y) {
  switch (m.f.group) {
    case 32: return byte_tile<32>(m, M, n, row0, s, b, xq, y);
    case 64: return byte_tile<64>(m, M, n, row0, s, b, xq, y);
    default: return byte_tile<128>(m, M, n, row0, s, b, xq, y);
  }
}
#endif
#undef TAMSEL_BYTE_TARGET
#endif

}  // namespace
}  // namespace tamsel::mx::quant
