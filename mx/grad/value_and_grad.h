#pragma once
// Reverse-mode gradients over the operations that record themselves on the tape (mx/grad/tape.h): the
// dense and quantised products (the latter with respect to x), the shape operations, the elementwise
// arithmetic the speech decoder and its losses use, rms_norm, rope, causal attention, softmax,
// cross-entropy, take and the two activations. Anything else reached from a differentiated argument
// raises an mx::Error naming the operation.
#include <functional>
#include <utility>
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx {

// fun(args) → (value, gradients of the scalar value with respect to args[i] for each i in argnums), the
// gradients in the arguments' shapes and types. Gradients of gradients are not taken: a value_and_grad
// inside another one's function raises.
using ValueAndGradFn = std::function<std::pair<array, std::vector<array>>(const std::vector<array>&)>;
ValueAndGradFn value_and_grad(std::function<array(const std::vector<array>&)> fun, std::vector<int> argnums = {0});
// The one-argument form: fun(x) → (value, gradient with respect to x).
std::function<std::pair<array, array>(const array&)> value_and_grad(std::function<array(const array&)> fun);

// stop_gradient (ops/elementwise.h) gives a node of its own that the tape never tracks.

}  // namespace tamsel::mx
