#pragma once
// Internal to quant_kernels.cpp, which is built once per instruction set (TAMSEL_KERNEL_ISA names
// the path): the tiles of outputs every streamed product of the vector paths walks, and
// the codes' prefetch.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "mx/core/threads.h"
#include "mx/kernels/simd.h"
#include "mx/quant/formats.h"

namespace tamsel::mx::quant {
namespace {

#if TAMSEL_SIMD_AVX2
// The streamed product computes every y[r, o] the same way whatever the number of rows and wherever
// the row and the output fall in the blocks below: the weights as dequantize rounds them, one
// multiply-add chain over K in eight lanes, and those lanes' sum. A row's result therefore does not
// depend on the rows it shares a call with.
// Where the 8 codes at a time come from: decoded in registers (8-bit and 4-bit affine codes), or from a
// group decoded beforehand into q.
enum class Codes { decoded, bytes8, nibbles };

template <Codes C>
inline __m256 codes8(const uint32_t* row, int64_t k, const float* q) {
  if constexpr (C == Codes::bytes8) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(row) + k;
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
  } else if constexpr (C == Codes::nibbles) {
    const __m256i v = _mm256_srlv_epi32(_mm256_set1_epi32(int(row[k / 8])), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
    return _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(15)));
  } else {
    return _mm256_load_ps(q);
  }
}

// Eight weights from their codes: scale·code + bias, two roundings like dequantize (a bias of zero
// stands for none).
inline __m256 weights8(__m256 codes, __m256 s, __m256 b) { return _mm256_add_ps(_mm256_mul_ps(codes, s), b); }

// Outputs go in tiles whose scales are read once; the panel path splits K into chunks.
constexpr int kTile = 12;
constexpr int kScaleAhead = 4;  // tiles
constexpr int kChunk = 256;  // a multiple of every group size
constexpr int kChunkGroups = kChunk / 32;  // a chunk's groups at the smallest group size

// Asks the cache for the codes of n outputs at k in [k0, k0 + kc) (rows a tile apart are too far
// apart for the hardware prefetcher, so a tile's next chunk would otherwise arrive from memory one
// load at a time while the panel decodes).
inline void prefetch_codes(const Matrix& m, int n, const uint32_t* row0, int64_t k0, int64_t kc) {
  const int64_t first = k0 * m.f.bits / 8, end = (k0 + kc) * m.f.bits / 8;
  for (int i = 0; i < n; ++i) {
    const char* row = reinterpret_cast<const char*>(row0 + i * m.words);
    for (int64_t at = first; at < end; at += 64) _mm_prefetch(row + at, _MM_HINT_T0);
  }
}

// Runs tile(n, row0, s, b, y + o0) over the matrix's tiles of kTile outputs on the pool, `grain` tiles
// at least a worker: s and b hold the tile's scales and biases in float32 (this thread's scratch, kept
// from call to call: a product's chunks are a few microseconds each, and two allocations per chunk
// cost as much as a tile). With prefetch_next, the next tile's first codes are asked for ahead.
template <typename Tile>
void for_each_tile(const Matrix& m, int64_t grain, bool prefetch_next, float* y, const Tile& tile) {
  const int64_t tiles = (m.O + kTile - 1) / kTile;
  parallel_for(tiles, grain, [&](int64_t lo, int64_t hi) {
    thread_local std::vector<float> scratch;
    const size_t each = size_t(kTile * m.groups);
    if (scratch.size() < 2 * each) scratch.resize(2 * each);
    float* const s = scratch.data();
    float* const b = s + each;
    if (!m.has_biases) std::fill_n(b, each, 0.0f);
    if (lo < hi) m.prefetch_rows(lo * kTile, kScaleAhead * kTile);
    for (int64_t t = lo; t < hi; ++t) {
      const int64_t o0 = t * kTile;
      const int n = int(std::min<int64_t>(kTile, m.O - o0));
      m.rows(o0, n, s, b);
      // Those of the tiles a few ahead: a one-row tile takes about a microsecond, less than memory
      // takes to answer for lines asked for just one tile ahead.
      if (t + kScaleAhead < hi) m.prefetch_rows(o0 + kScaleAhead * kTile, kTile);
      const uint32_t* row0 = m.w + o0 * m.words;
      if (prefetch_next && t + 1 < hi)
        prefetch_codes(m, int(std::min<int64_t>(kTile, m.O - o0 - kTile)), row0 + kTile * m.words, 0,
                       std::min<int64_t>(kChunk, m.K));
      tile(n, row0, s, b, y + o0);
    }
  });
}
#endif

}  // namespace
}  // namespace tamsel::mx::quant
