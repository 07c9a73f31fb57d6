#pragma once
// mlx's fast kernels as real CPU kernels (one pass per row, float32 accumulation, threaded over rows
// and heads): RMS and layer norms, rotary embedding, and scaled-dot-product attention.
#include <optional>
#include <string>
#include <variant>

#include "mx/core/array.h"

namespace tamsel::mx::fast {

// weight · T(x / sqrt(mean(x²) + eps)) over the last axis, in the promoted type of x and weight.
// The normalised value is rounded to the input type before the weight multiplies it.
array rms_norm(const array& x, const std::optional<array>& weight, float eps, StreamOrDevice s = {});
// weight · T((x − mean) / sqrt(var + eps)) + bias over the last axis (either may be absent).
array layer_norm(const array& x, const std::optional<array>& weight, const std::optional<array>& bias, float eps,
                 StreamOrDevice s = {});
// Rotary position embedding of the first `dims` features of x [..., L, D]: the row at position p
// (offset + its index along L, times scale) turns feature pair i by p · base^(−2i/dims). The pairs are
// (i, i + dims/2) unless traditional, then (2i, 2i + 1). The offset is an integer or an int32 array with
// one offset per batch entry (x's first axis) or one for all.
array rope(const array& x, int dims, bool traditional, std::optional<float> base, float scale, int offset,
           const std::optional<array>& freqs = std::nullopt, StreamOrDevice s = {});
array rope(const array& x, int dims, bool traditional, std::optional<float> base, float scale, const array& offset,
           const std::optional<array>& freqs = std::nullopt, StreamOrDevice s = {});
// softmax(scale · q · kᵀ + mask) · v for q [B, Hq, Lq, D], k [B, Hkv, Lk, D], v [B, Hkv, Lk, Dv]; each
// key/value head serves Hq / Hkv consecutive query heads. mask_mode "" uses mask_arr when given
// (additive floats, or bool where true keeps the key; broadcast to [B, Hq, Lq, Lk]); "causal" lets query
// i see keys up to Lk − Lq + i. sinks [Hq] add one extra logit per head to the softmax's denominator.
array scaled_dot_product_attention(const array& queries, const array& keys, const array& values, float scale,
                                   const std::string& mask_mode = "", const std::optional<array>& mask_arr = std::nullopt,
                                   const std::optional<array>& sinks = std::nullopt, StreamOrDevice s = {});
// The same with an additive or boolean mask array.
array scaled_dot_product_attention(const array& queries, const array& keys, const array& values, float scale,
                                   const array& mask, StreamOrDevice s = {});

}  // namespace tamsel::mx::fast
