#pragma once
// ResidualLayerNorm: the residual add and the following layer norm of an encoder layer in one kernel
// ("tamsel_residual_layer_norm"): h = x + r, y = norm(h). One pass over the residual stream instead of
// an add, a layer norm and two reads of the sum.
#include <cstdint>

#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

struct ResidualLayerNorm {
  struct Params {
    int64_t d;          // row width: a multiple of 256, at most 8192 (one row per threadgroup of d / 8)
    mx::array params;   // int32 [1]: [d]
    mx::array fparams;  // float32 [1]: [eps]

    // A width outside the limits is a programming error.
    Params(int64_t d, float eps);
  };

  struct Result {
    mx::array h;  // x + r, rounded to x's dtype
    mx::array y;  // norm(h), statistics in float32 over the rounded h
  };

  // x and r: the same shape and dtype, last axis params.d; norm: a layer norm with weight and bias.
  static Result apply(const mx::array& x, const mx::array& r, const mx::nn::LayerNorm& norm, const Params& params);
};

}  // namespace tamsel::engine
