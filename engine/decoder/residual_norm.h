#pragma once
// ResidualNorm: a layer's branch output added to the residual stream and the sum RMS-normalised, in one
// kernel ("tamsel_residual_rms_norm") that returns both: one pass in place of an add, a norm and a second
// read of the stream, twice per decoder layer.
#include <cstdint>
#include <utility>

#include "mx/mx.h"

namespace tamsel::engine::ResidualNorm {

struct Params {
  // d: row width, a multiple of 128 up to 4096 (anything else stops the process); eps: the norm's epsilon.
  Params(int64_t d, float eps);

  int64_t d;
  mx::array params;   // int32 [d]
  mx::array fparams;  // float32 [eps]
};

// x, r: the same shape and type, last axis d. Returns h = x + r (rounded to the type) and
// y = weight · T(h / sqrt(mean(h²) + eps)), row by row, in x's shape and type.
std::pair<mx::array, mx::array> apply(const mx::array& x, const mx::array& r, const mx::array& weight,
                                      const Params& params);

}  // namespace tamsel::engine::ResidualNorm
