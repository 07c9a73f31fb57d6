#pragma once
// VortelKernels: products and reconstructions straight from Vortel int4 codes, never storing a dense
// weight matrix. Operands: codes uint8 [O, K/2] (two codes a byte, low four bits first), scale, meanQ
// and meanX float32 [O, K/128, 1]; activations x [..., K] in float32, float16 or bfloat16.
//
// The kernels are registered by name with mx's custom-kernel registry ("tamsel_vortel_reconstruct",
// "tamsel_vortel_gemv_lut", "tamsel_vortel_gemv_alu", "tamsel_vortel_qmm", "tamsel_vortel_gemm") and run
// on the CPU: the two matrix-vector kernels decode codes in registers (a per-group table of the 16
// possible weights, or the arithmetic decode of every code) and thread across output rows; the QMM and
// GEMM kernels thread across tiles of output rows × activation rows × parts of K, decoding each weight
// in registers once per block of 8 activation rows, and write the K-split partial sums (cutting K only
// as far as the threads need; the other slices stay zero). Every
// kernel decodes with the same three rounded steps and bfloat16 rounding as the host, so a weight
// reconstructed anywhere has the same bits. Depends on mx/ only.
#include <cstdint>
#include <optional>
#include <string>

#include "mx/mx.h"

namespace tamsel::engine::VortelKernels {

// Which kernel project uses; automatic chooses by the row count.
enum class Path { automatic, gemvALU, gemvLUT, tiled, gemm, qmm };
std::string pathName(Path path);

// Process-wide tuning values, read at every call. Only diagnostics change them, never while a product
// runs on another thread.
inline int gemvChunkedMaxRows = 6;  // automatic: at most this many rows take the ALU matrix-vector kernel
inline int gemvMaxRows = 6;         // rows per matrix-vector launch chunk
inline int aluRows = 4;             // output rows per work unit of the ALU kernel (divides O)
// Columns per lane step of the ALU kernel (a multiple of 8 dividing 128). Checked and passed to the
// kernel; the CPU kernel walks whole rows of code words, so its work does not depend on it.
inline int aluCodes = 8;
inline bool aluHardwareRound = false;  // ALU kernel rounds with the array layer's bfloat16 conversion
inline std::optional<int> qmmTileRows;  // activation rows per QMM tile (32 when absent)
inline int qmmBN = 32;                  // output columns per QMM tile (32 when O is not a multiple)
inline int qmmBK = 32;                  // K step of the QMM kernel
inline int qmmMaxSplit = 16;            // upper bound of the QMM split-K factor
inline int64_t tileWeights = 67108864;  // weights reconstructed per step of the tiled path

// What a projection launches: the kernel, the matrix-vector chunking, the tile shape and the K split.
struct Launch {
  Path path = Path::automatic;  // the kernel taken (never automatic)
  int64_t rows = 0;             // M
  int chunk = 0;                // matrix-vector: rows per launch chunk
  int chunks = 0;               // matrix-vector: launch chunks
  int tileRows = 0;             // QMM/GEMM: BM
  int tileColumns = 0;          // QMM/GEMM: BN
  int split = 1;                // QMM/GEMM: K split factor
};
// The launch project makes for M rows of a K → O matrix (no kernel runs).
Launch plan(int64_t M, int64_t K, int64_t O, bool forceGEMM, Path path);
// The launch of the last project on this thread that ran a kernel (tests and diagnostics read it).
const Launch& lastLaunch();

// The bfloat16 patterns of the whole matrix, uint16 [rows, 2 · codes width]; any number of rows
// (embedding lookups pass gathered rows).
mx::array reconstruct(const mx::array& codes, const mx::array& scale, const mx::array& meanQ, const mx::array& meanX);

// x · Wᵀ with x's shape and the last axis O, in x's element type. Preconditions (programming errors):
// K = 2 · codes width, K % 256 == 0, O % 64 == 0, statistics [O, K/128, 1] float32. forceGEMM takes the
// GEMM kernel whatever the path.
mx::array project(const mx::array& x, const mx::array& codes, const mx::array& scale, const mx::array& meanQ,
                  const mx::array& meanX, bool forceGEMM = false, Path path = Path::automatic);

// The tiled path: reconstruct at most tileWeights weights per step and multiply with mx's matmul;
// x [M, K] → [M, O] in mx's promotion of x's type with bfloat16.
mx::array tiled(const mx::array& x, const mx::array& codes, const mx::array& scale, const mx::array& meanQ,
                const mx::array& meanX);

// The GEMM kernel's K split for a count of 64 × 64 output tiles and K.
int gemmSplit(int64_t tiles, int64_t k);
// The QMM kernel's K split: doubled from 1 while below qmmMaxSplit, tiles · factor ≤ 256 and
// (K / BK) divisible by twice the factor.
int qmmSplit(int64_t tiles, int64_t k);

}  // namespace tamsel::engine::VortelKernels
