#pragma once
// QKVEpilogue: the step after a fused q|k|v product. One kernel ("tamsel_qkv_epilogue") cuts each row
// into heads of 128, RMS-normalises the query and key heads with their per-head norm weights and writes
// queries, keys and values head-major for attention; "tamsel_kv_epilogue" does the same for keys and
// values only. One dispatch in place of a reshape, two norms, three transpositions and copies.
#include <cstdint>
#include <tuple>
#include <utility>

#include "engine/decoder/qwen3_decoder_config.h"
#include "mx/mx.h"

namespace tamsel::engine::QKVEpilogue {

// The one head width the kernels cut rows into; decoders of other widths take the general path.
inline constexpr int64_t headDim = 128;

struct Params {
  // From a configuration whose headDim is 128 (anything else stops the process) and a row count.
  Params(const Qwen3DecoderConfig& config, int64_t rows);

  int64_t nHeads;     // NH
  int64_t nKVHeads;   // NKV
  int64_t rows;       // T
  mx::array params;   // int32 [NH, NKV, T]
  mx::array fparams;  // float32 [rmsNormEps]
};

// qkv: T rows of (NH + 2·NKV)·128 values, second-to-last axis T. Returns q [1, NH, T, 128] and
// k [1, NKV, T, 128] normalised, v [1, NKV, T, 128] copied, all in qkv's type.
std::tuple<mx::array, mx::array, mx::array> split(const mx::array& qkv, const mx::array& qNorm, const mx::array& kNorm,
                                                   const Params& params);
// The same for keys and values only; the query heads in qkv are skipped.
std::pair<mx::array, mx::array> splitKeys(const mx::array& qkv, const mx::array& kNorm, const Params& params);

}  // namespace tamsel::engine::QKVEpilogue
