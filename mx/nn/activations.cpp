#include "mx/nn/activations.h"

#include <cmath>

#include "mx/ops/elementwise.h"

namespace tamsel::mx::nn {

array gelu(const array& x) { return x * (1.0f + erf(x / std::sqrt(2.0f))) / 2.0f; }

array silu(const array& x) { return multiply(x, sigmoid(x)); }

}  // namespace tamsel::mx::nn
