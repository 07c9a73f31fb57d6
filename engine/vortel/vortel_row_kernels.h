#pragma once
// Internal to engine/vortel: the matrix-vector row kernels (MR activation rows against one output row,
// codes decoded in registers), built once per instruction set (vortel_row_kernels.cpp through
// tamsel_isa_kernels) and called through mx::kernels::with_isa.
#include <cstdint>

#include "mx/kernels/isa.h"

namespace tamsel::engine::VortelKernels {

constexpr int64_t kGroup = 128;      // columns per statistics group
constexpr int64_t kGroupBytes = 64;  // code bytes per group
constexpr int64_t kGroupWords = 16;  // 32-bit code words per group

// The operands of a kernel call, as the kernels read them (inputs arrive row-contiguous).
struct Matrix {
  const uint8_t* codes;
  const float* scale;
  const float* meanQ;
  const float* meanX;
  int64_t K, O;
  int64_t groups() const { return K / kGroup; }
  const uint8_t* row(int64_t o) const { return codes + o * (K / 2); }
  int64_t stat(int64_t o, int64_t g) const { return o * groups() + g; }
};

// How a code becomes its weight: the group's table, the arithmetic decode, or the arithmetic decode
// rounded by the array layer's own float → bfloat16 conversion.
enum class Decode { table, arithmetic, arithmeticLibraryRound };

// Σ over the code words [w0, w1) of output row o (columns 8·w0 … 8·w1 − 1) against `rows` (1 … 8)
// activation rows (x at column 0, row stride m.K): y[r · ldy] for r < rows. w1 − w0 is even.
template <mx::kernels::Isa I, Decode D>
void rowsSpan(int rows, const Matrix& m, int64_t o, const float* x, int64_t w0, int64_t w1, float* y, int64_t ldy);

}  // namespace tamsel::engine::VortelKernels
