#pragma once
// The exact (error-function) GELU the encoder was trained with: x · (1 + erf(x / √2)) / 2.
#include "mx/core/array.h"

namespace tamsel::engine {

mx::array gelu(const mx::array& x);

}  // namespace tamsel::engine
