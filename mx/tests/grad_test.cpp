// Gradients of every differentiable operation against torch autograd (grad_reference.py), one
// composite against central differences, and the refusals.
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "mx/kernels/isa.h"
#include "mx/mx.h"
#include "mx/testing/reference_script.h"

namespace tamsel::mx {
namespace {

using Fn = std::function<array(const std::vector<array>&)>;

array randn(const Shape& shape, uint64_t seed) { return random::normal(shape, float32, 0.0f, 1.0f, random::key(seed)); }
array positive(const Shape& shape, uint64_t seed) { return add(abs(randn(shape, seed)), array(0.5f)); }
array ints(std::vector<int32_t> v) { return array(v.begin(), {static_cast<int32_t>(v.size())}, int32); }

struct Case {
  std::string name;
  std::vector<array> inputs;
  std::vector<int> wrt;  // differentiated inputs
  Fn op;                 // the checked value is sum(op(inputs) · cotangent)
};

// The 8-bit affine codes of a [16, 64] weight, as the decoder's towers are loaded.
struct Quantized {
  array w, scales, biases, dense;
};
Quantized quantized() {
  std::vector<array> q = quantize(randn({16, 64}, 77), 64, 8, "affine");
  return {q[0], q[1], q[2], dequantize(q[0], q[1], q[2], 64, 8, "affine", std::nullopt, float32)};
}

std::vector<Case> cases() {
  const Quantized q = quantized();
  auto attention = [](bool causal) {
    return [causal](const std::vector<array>& x) {
      return fast::scaled_dot_product_attention(x[0], x[1], x[2], 0.35f, causal ? "causal" : "");
    };
  };
  return {
      {"add", {randn({3, 4}, 1), randn({4}, 2)}, {0, 1}, [](const auto& x) { return add(x[0], x[1]); }},
      {"subtract", {randn({2, 3}, 3), randn({2, 1}, 4)}, {0, 1}, [](const auto& x) { return subtract(x[0], x[1]); }},
      {"multiply", {randn({2, 3, 4}, 5), randn({3, 1}, 6)}, {0, 1}, [](const auto& x) { return multiply(x[0], x[1]); }},
      {"divide", {randn({3, 5}, 7), positive({5}, 8)}, {0, 1}, [](const auto& x) { return divide(x[0], x[1]); }},
      {"maximum", {randn({4, 6}, 9), randn({4, 6}, 10)}, {0, 1}, [](const auto& x) { return maximum(x[0], x[1]); }},
      {"log", {positive({3, 7}, 11)}, {0}, [](const auto& x) { return log(x[0]); }},
      {"sqrt", {positive({3, 7}, 12)}, {0}, [](const auto& x) { return sqrt(x[0]); }},
      {"square", {randn({3, 7}, 13)}, {0}, [](const auto& x) { return square(x[0]); }},
      {"silu", {randn({5, 8}, 14)}, {0}, [](const auto& x) { return nn::silu(x[0]); }},
      {"gelu", {randn({5, 8}, 15)}, {0}, [](const auto& x) { return nn::gelu(x[0]); }},
      {"shape", {randn({2, 3, 4}, 16)}, {0},
       [](const auto& x) { return transpose(reshape(x[0], {6, 4}), {1, 0})[range(1, 3), colon]; }},
      {"slice_concat_astype", {randn({2, 5}, 17), randn({2, 3}, 18)}, {0, 1},
       [](const auto& x) {
         array joined = concatenate({slice(x[0], {0, 1}, {2, 4}), astype(astype(x[1], bfloat16), float32)}, 1);
         return contiguous(broadcast_to(joined, {3, 2, 6}));
       }},
      {"sum_mean", {randn({3, 4, 5}, 19)}, {0},
       [](const auto& x) { return add(sum(x[0], std::vector<int>{1}, false), mean(x[0], std::vector<int>{1, 2}, true)); }},
      {"softmax", {randn({4, 9}, 20)}, {0}, [](const auto& x) { return softmax(x[0], -1); }},
      {"cross_entropy", {randn({2, 5, 11}, 21), array({3, 0, 10, 4, 4, 7, 1, 2, 9, 5}, {2, 5}, int32)}, {0},
       [](const auto& x) { return cross_entropy(x[0], x[1]); }},
      {"take_rows", {randn({6, 4}, 22), ints({5, 1, 5, 0})}, {0}, [](const auto& x) { return take(x[0], x[1], 0); }},
      {"take_last_axis", {randn({3, 8}, 23), ints({7, 2, -1})}, {0}, [](const auto& x) { return take(x[0], x[1], 1); }},
      {"matmul", {randn({2, 3, 4}, 24), randn({4, 5}, 25)}, {0, 1}, [](const auto& x) { return matmul(x[0], x[1]); }},
      {"quantized_matmul", {randn({1, 3, 64}, 26), q.dense}, {0},
       [q](const auto& x) { return quantized_matmul(x[0], q.w, q.scales, q.biases, true, 64, 8, "affine"); }},
      {"rms_norm", {randn({2, 3, 16}, 27), add(randn({16}, 28), array(1.0f))}, {0},
       [](const auto& x) { return fast::rms_norm(x[0], x[1], 1e-6f); }},
      {"rope", {randn({1, 2, 5, 16}, 29)}, {0},
       [](const auto& x) { return fast::rope(x[0], 16, false, 1e6f, 1.0f, 3); }},
      {"rope_partial", {randn({1, 2, 5, 16}, 30)}, {0},
       [](const auto& x) { return fast::rope(x[0], 8, false, 1e4f, 1.0f, 0); }},
      {"attention_causal", {randn({1, 4, 5, 8}, 31), randn({1, 2, 5, 8}, 32), randn({1, 2, 5, 8}, 33)}, {0, 1, 2},
       attention(true)},
      {"attention_causal_longer_keys", {randn({2, 4, 3, 8}, 34), randn({2, 2, 6, 8}, 35), randn({2, 2, 6, 8}, 36)},
       {0, 1, 2}, attention(true)},
      {"attention_unmasked", {randn({1, 2, 4, 8}, 37), randn({1, 1, 6, 8}, 38), randn({1, 1, 6, 8}, 39)}, {0, 1, 2},
       attention(false)},
      {"row_norm", {randn({4, 6}, 40)}, {0},
       [](const auto& x) {
         array n = sqrt(sum(square(x[0]), std::vector<int>{-1}, true));
         return divide(multiply(x[0], array(5.0f)), add(n, array(1e-6f)));
       }},
      {"copy_penalty", {randn({3, 12}, 41), ints({1, 4, 9})}, {0},
       [](const auto& x) {
         array p = sum(take(softmax(x[0], -1), x[1], 1), std::vector<int>{-1}, false);
         return multiply(mean(log(maximum(subtract(array(1.0f), p), array(1e-6f)))), array(-1.0f));
       }},
  };
}

TEST(Gradients, EveryOperationMatchesTorchAutograd) {
  std::unordered_map<std::string, array> tensors;
  std::string names;
  for (const Case& c : cases()) {
    const array probe = c.op(c.inputs);
    const array cot = randn(probe.shape(), 1000 + tensors.size());
    auto f = value_and_grad(
        [&](const std::vector<array>& x) { return sum(multiply(c.op(x), cot)); }, c.wrt);
    auto [value, grads] = f(c.inputs);
    for (size_t i = 0; i < c.inputs.size(); ++i) tensors[c.name + ".in" + std::to_string(i)] = c.inputs[i];
    tensors[c.name + ".cot"] = cot;
    tensors[c.name + ".value"] = value;
    for (size_t i = 0; i < c.wrt.size(); ++i) {
      EXPECT_EQ(grads[i].shape(), c.inputs[c.wrt[i]].shape()) << c.name;
      tensors[c.name + ".grad" + std::to_string(c.wrt[i])] = grads[i];
    }
    names += (names.empty() ? "" : ",") + c.name;
  }
  // The script's slack for the quantised product follows the kernel path that computed the value.
  testing::checkWithReferenceScript("mx/tests/grad_reference.py", tensors,
                                    {{"cases", names}, {"kernel_path", std::string(kernels::active_path_name())}});
}

// Central differences of a small composite (norm, product, activation, softmax, cross-entropy).
TEST(Gradients, CompositeMatchesCentralDifferences) {
  const array w = randn({6, 5}, 50), g = add(randn({6}, 51), array(1.0f)), targets = ints({1, 4, 0});
  auto loss = [&](const array& x) {
    array h = nn::silu(matmul(fast::rms_norm(x, g, 1e-6f), w));
    return cross_entropy(add(h, nn::gelu(h)), targets);
  };
  const array x = randn({3, 6}, 52);
  auto [value, grad] = value_and_grad(std::function<array(const array&)>(loss))(x);
  EXPECT_FLOAT_EQ(value.item<float>(), loss(x).item<float>());
  std::vector<float> xs = x.to_vector<float>(), gs = grad.to_vector<float>();
  const float h = 1e-2f;
  for (size_t i = 0; i < xs.size(); ++i) {
    std::vector<float> up = xs, down = xs;
    up[i] += h;
    down[i] -= h;
    const float numeric = (loss(array(up.begin(), x.shape())).item<float>() -
                           loss(array(down.begin(), x.shape())).item<float>()) / (2 * h);
    EXPECT_NEAR(gs[i], numeric, 2e-3f) << "element " << i;
  }
}

TEST(Gradients, StopGradientAndUnusedArgumentsGiveZeros) {
  const array x = randn({3, 4}, 60), y = randn({3, 4}, 61);
  auto f = value_and_grad([](const std::vector<array>& a) { return sum(multiply(stop_gradient(a[0]), a[0])); }, {0, 1});
  auto [value, grads] = f({x, y});
  // d/dx of c·x with c = x held constant is x (not 2x).
  EXPECT_TRUE(allclose(grads[0], x).item<bool>());
  EXPECT_TRUE(array_equal(grads[1], zeros({3, 4}, float32)).item<bool>());
}

TEST(Gradients, RefusalsNameTheOperation) {
  const array x = randn({2, 3}, 70);
  auto message = [&](std::function<array(const array&)> f) {
    try {
      value_and_grad(f)(x);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([](const array& a) { return sum(exp(a)); }), "[value_and_grad] No gradient for exp.");
  EXPECT_EQ(message([](const array& a) { return sum(cumsum(a, 1)); }), "[value_and_grad] No gradient for cumsum.");
  EXPECT_EQ(message([](const array& a) { return max(a); }), "[value_and_grad] No gradient for max.");
  EXPECT_EQ(message([](const array& a) { return sum(a[array({1, 0}, int32)]); }),
            "[value_and_grad] No gradient for indexing with an index array.");
  EXPECT_EQ(message([](const array& a) {
              return sum(fast::rms_norm(ones({2, 3}, float32), a[0], 1e-6f));
            }),
            "[value_and_grad] No gradient for rms_norm with respect to its weight.");
  // The engine's own kernels run through the custom-kernel registry: none has a gradient.
  fast::register_kernel("tamsel_grad_test_copy", [](const fast::KernelCall& c) { return c.make_outputs(); });
  EXPECT_EQ(message([](const array& a) {
              auto kernel = fast::metal_kernel("tamsel_grad_test_copy", {"x"}, {"y"});
              return sum(kernel({a}, {a.shape()}, {float32}, {1, 1, 1}, {1, 1, 1})[0]);
            }),
            "[value_and_grad] No gradient for the custom kernel tamsel_grad_test_copy.");
  EXPECT_EQ(message([](const array& a) { return a; }), "[value_and_grad] The function must return a scalar, got shape (2,3).");
  EXPECT_EQ(message([](const array& a) { return value_and_grad([](const array& b) { return sum(b); })(a).first; }),
            "[value_and_grad] Gradients of gradients are not supported.");
  // The tape is gone after a refusal: the same operations run normally.
  EXPECT_EQ(exp(x).shape(), x.shape());
}

}  // namespace
}  // namespace tamsel::mx
