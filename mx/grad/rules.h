#pragma once
// The vector-Jacobian products of the operations that record themselves on the tape, one factory per
// operation; the operation hands its own settings (axes, scale, …) to the factory.
#include <optional>
#include <string>
#include <vector>

#include "mx/grad/tape.h"

namespace tamsel::mx::grad::rules {

// g summed over the axes that broadcasting added or stretched, back to `shape`.
array unbroadcast(const array& g, const Shape& shape);

// The product of the elementwise operation of that name (add, subtract, multiply, divide, maximum, log,
// sqrt, square); any other name raises that it has no gradient.
Vjp elementwise(const char* name);

Vjp add();
Vjp subtract();
Vjp multiply();
Vjp divide();
Vjp maximum();
Vjp log();
Vjp sqrt();
Vjp square();
Vjp silu();
Vjp gelu();

Vjp reshape();    // also broadcasts back: the input's shape is restored
Vjp broadcast();  // broadcast_to
Vjp transpose(std::vector<int> axes);
Vjp astype();
Vjp concatenate(int axis);
Vjp slice(Shape start, Shape stop, Shape strides);
Vjp basic_index(std::vector<Index> indices);

Vjp sum(std::vector<int> axes, bool keepdims);
Vjp mean(std::vector<int> axes, bool keepdims);
Vjp softmax(std::vector<int> axes);
Vjp cross_entropy(int axis, std::string reduction);
Vjp take(int axis);

Vjp matmul();
Vjp quantized_matmul(bool transpose, std::optional<int> group_size, std::optional<int> bits, std::string mode);
Vjp rms_norm(float eps);
Vjp rope(int dims, std::optional<float> base, float scale, int offset, std::optional<array> freqs);
Vjp causal_attention(float scale, bool causal);

}  // namespace tamsel::mx::grad::rules
