#pragma once
// Internal to mx/quant: one quantised matrix as the kernels read it, and the packing of its codes.
#include <cstdint>

#include "mx/core/array.h"
#include "mx/quant/quantized.h"

namespace tamsel::mx::quant {

// A mode with its group size and bits, checked by the operations' front end (quantized.cpp).
struct Format {
  QuantizationMode mode;
  int group = 64;
  int bits = 4;
};

// The code of element j of a packed row (the helpers are always inlined: kernels are built once per
// instruction set, and an out-of-line copy could be shared between those builds).
[[gnu::always_inline]] inline uint32_t code_at(const uint32_t* row, int64_t j, int bits) {
  if (bits == 8) return reinterpret_cast<const uint8_t*>(row)[j];
  if (bits == 4) return (row[j >> 3] >> ((j & 7) * 4)) & 15u;
  int64_t pos = j * bits;
  int64_t word = pos >> 5;
  int off = int(pos & 31);
  uint64_t v = row[word] >> off;
  if (off + bits > 32) v |= uint64_t(row[word + 1]) << (32 - off);
  return uint32_t(v) & ((1u << bits) - 1);
}

[[gnu::always_inline]] inline void put_code(uint32_t* row, int64_t j, int bits, uint32_t q) {
  int64_t pos = j * bits;
  int64_t word = pos >> 5;
  int off = int(pos & 31);
  row[word] |= q << off;
  if (off + bits > 32) row[word + 1] |= q >> (32 - off);
}

// Everything a kernel needs to read one quantised matrix [O, K]. Scales and biases are read in their
// own type, one row at a time, so a call converts nothing up front.
struct Matrix {
  Format f;
  int64_t O = 0, K = 0, groups = 0, words = 0;  // words per row
  const uint32_t* w = nullptr;
  array scales, biases;  // row-contiguous
  float global_scale = 1.0f;
  bool has_biases = false;

  // The float32 scales (and biases) of the groups of rows [o, o + n), row after row.
  void rows(int64_t o, int64_t n, float* s, float* b) const;
  // Asks the cache for those rows' scales and biases (a kernel does so a tile ahead: they lie apart
  // from the codes, which the kernels prefetch themselves).
  void prefetch_rows(int64_t o, int64_t n) const;
};
}  // namespace tamsel::mx::quant
