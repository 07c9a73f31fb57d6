#pragma once
// The activation functions of mlx's nn module that the engine's networks use.
#include "mx/core/array.h"

namespace tamsel::mx::nn {

// The exact (error-function) GELU: x · (1 + erf(x / √2)) / 2, as mlx's nn.gelu.
array gelu(const array& x);
// SiLU (swish): x · sigmoid(x), the gate of the decoder's SwiGLU MLP.
array silu(const array& x);

}  // namespace tamsel::mx::nn
