#include "mx/nn/activations.h"

#include <cmath>

#include "mx/ops/elementwise.h"
#include "mx/grad/rules.h"

namespace tamsel::mx::nn {

array gelu(const array& x) {
  grad::Scope scope("gelu", x);
  return scope.record(x * (1.0f + erf(x / std::sqrt(2.0f))) / 2.0f, grad::rules::gelu());
}

array silu(const array& x) {
  grad::Scope scope("silu", x);
  return scope.record(multiply(x, sigmoid(x)), grad::rules::silu());
}

}  // namespace tamsel::mx::nn
