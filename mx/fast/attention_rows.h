#pragma once
// Internal to mx/fast: the rows of scaled_dot_product_attention, built once per instruction set
// (attention_rows.cpp through tamsel_isa_kernels) and called through kernels::with_isa.
#include <cstdint>

#include "mx/core/dtype.h"
#include "mx/kernels/isa.h"

namespace tamsel::mx::detail {

// One attention call on plain pointers: queries float32 [B, Hq, Lq, D] (contiguous), keys [B, Hkv, Lk, D],
// values [B, Hkv, Lk, Dv], output float32 [B, Hq, Lq, Dv]. The mask, when given, is read at
// b·strides[0] + h·strides[1] + i·strides[2] + j·strides[3], as booleans (false hides the key) or as
// float32 added to the scores; sinks holds one logit per query head (−∞ for none).
struct AttentionRows {
  int64_t B, Hq, Lq, D, Hkv, Lk, Dv;
  float scale;
  bool causal;
  const float* q;
  const float* maskValues;
  const bool* maskFlags;
  int64_t maskStrides[4];
  const float* sinks;
  float* out;
};

template <kernels::Isa I, typename K, typename V>
void attention_rows(const AttentionRows& a, const K* keys, const V* values);

}  // namespace tamsel::mx::detail
