// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "mx/core/threads.h"
#include "mx/kernels/simd.h"
#include "mx/quant/quant_kernels.h"
#include "mx/quant/byte_product.h"
#include "mx/quant/code_tiles.h"
#include "mx/quant/dequantize_row.h"
#include "mx/quant/int_product.h"
#include "mx/quant/panel_product.h"
#include "mx/quant/register_product.h"

namespace tamsel::mx::quant {


template <>
void dequantize_rows<kernels::Isa::TAMSEL_KERNEL_ISA>(const Matrix& m, int64_t o0, int64_t o1, float* out) {
  parallel_for(o1 - o0, std::max<int64_t>(1, 16384 / std::max<int64_t>(m.K, 1)), [&](int64_t lo, int64_t hi) {
    alignas(32) float q[128];
    std::vector<float> srow(size_t(m.groups)), brow(size_t(m.groups));
    for (int64_t i = lo; i < hi; ++i) dequantize_row(m, o0 + i, srow.data(), brow.data(), q, out + i * m.K);
  });
}

template <>
void stream_product<kernels::Isa::TAMSEL_KERNEL_ISA>(const Matrix& m, const float* x, int M, float* y,
                                                     [[maybe_unused]] bool avx_vnni) {
#if TAMSEL_SIMD_AVX2
  const bool bytes8 = m.f.mode == QuantizationMode::affine && m.f.bits == 8;
  const bool nibbles = m.f.mode == QuantizationMode::affine && m.f.bits == 4;
  // 8-bit affine codes multiply in integers (for every row count, so that a row's sums never depend on
  // the rows beside it); a row that is not finite sends the product to the float kernels.
#if TAMSEL_SIMD_AVX512BF16
  const bool byte_products = true;
#elif TAMSEL_BYTE_PRODUCT
  const bool byte_products = avx_vnni && kernels::cpu_has_avx_vnni();
#endif
#if TAMSEL_BYTE_PRODUCT
  if (bytes8 && byte_products) {
    thread_local ByteRows quantised;
    ByteRows& xq = quantised;  // this thread's, also inside the workers
    if (quantise_bytes(x, M, m.K, m.f.group, xq)) {
      for_each_tile(m, std::max<int64_t>(1, 65536 / (std::max<int64_t>(m.K, 1) * kTile * 2)), true, y,
                    [&](int n, const uint32_t* row0, const float* s, const float* b, float* yt) {
                      byte_tile_of(m, M, n, row0, s, b, xq, yt);
                    });
      return;
    }
  }
#endif
#if !TAMSEL_SIMD_AVX512BF16
  thread_local IntRows quantised;
  IntRows& xq = quantised;  // this thread's, also inside the workers
  if (bytes8 && quantise_rows(x, M, m.K, m.f.group, xq)) {
    // One or two rows read their codes a block ahead, past a tile's end into the next tile's first rows
    // (a tile's rows follow each other), so they ask for nothing more: those prefetches only filled the
    // queue of misses before the loads that wait on it (a cold 2 × 1024 → 3072 product took 13 % longer).
    for_each_tile(m, std::max<int64_t>(1, 65536 / (std::max<int64_t>(m.K, 1) * kTile * 2)), M > 2, y,
                  [&](int n, const uint32_t* row0, const float* s, const float* b, float* yt) {
                    int_tile_of(m, M, n, row0, s, b, xq, yt);
                  });
    return;
  }
#endif
  const bool in_registers = M <= kCodesRows && (bytes8 || nibbles);
  const int64_t grain = std::max<int64_t>(1, 65536 / (std::max<int64_t>(m.K, 1) * kTile * (in_registers ? 1 : 2)));
  // The panel reads x a chunk of K at a time, packed chunk by chunk.
  std::vector<float> packed;
  if (!in_registers) {
    packed.resize(size_t(M) * size_t(m.K));
    simd::pack_chunks(x, M, m.K, m.K, kChunk, packed.data());
    x = packed.data();
  }
  // The panel prefetches each next chunk itself; the next tile's first one is asked for ahead.
  for_each_tile(m, grain, !in_registers, y,
                [&](int n, const uint32_t* row0, const float* s, const float* b, float* yt) {
                  if (in_registers && bytes8) codes_tile<Codes::bytes8>(m, M, n, row0, s, b, x, yt);
                  else if (in_registers) codes_tile<Codes::nibbles>(m, M, n, row0, s, b, x, yt);
                  else if (bytes8) panel_tile<Codes::bytes8>(m, M, n, row0, s, b, x, yt);
                  else if (nibbles) panel_tile<Codes::nibbles>(m, M, n, row0, s, b, x, yt);
                  else panel_tile<Codes::decoded>(m, M, n, row0, s, b, x, yt);
                });
#else
  parallel_for(m.O, std::max<int64_t>(8, 32768 / std::max<int64_t>(m.K, 1)), [&](int64_t lo, int64_t hi) {
    alignas(32) float q[128];
    std::vector<float> s(size_t(m.groups)), b(size_t(m.groups)), w(size_t(m.K));
    for (int64_t o = lo; o < hi; ++o) {
      dequantize_row(m, o, s.data(), b.data(), q, w.data());
      for (int r = 0; r < M; ++r) {
        const float* p = x + r * m.K;
        float acc = 0;
        for (int64_t k = 0; k < m.K; ++k) acc += w[size_t(k)] * p[k];
        y[r * m.O + o] = acc;
      }
    }
  });
#endif
}

}  // namespace tamsel::mx::quant
