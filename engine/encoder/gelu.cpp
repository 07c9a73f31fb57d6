#include "engine/encoder/gelu.h"

#include <cmath>

#include "mx/ops/elementwise.h"

namespace tamsel::engine {

mx::array gelu(const mx::array& x) { return x * (1.0f + mx::erf(x / std::sqrt(2.0f))) / 2.0f; }

}  // namespace tamsel::engine
