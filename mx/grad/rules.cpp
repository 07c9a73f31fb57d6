#include "mx/grad/rules.h"

#include <cmath>
#include <numbers>

#include "mx/fast/fast.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/indexing.h"
#include "mx/ops/internal.h"
#include "mx/ops/linalg.h"
#include "mx/ops/reduction.h"
#include "mx/ops/shape.h"
#include "mx/quant/quantized.h"

namespace tamsel::mx::grad::rules {

namespace {

using Grads = std::vector<array>;

array scalar(double v, Dtype t) { return array(v, t); }

// The reduced axes of `shape` normalised and sorted; all axes when empty.
std::vector<int> reduced_axes(const std::vector<int>& axes, int nd) {
  std::vector<int> out;
  if (axes.empty()) {
    for (int d = 0; d < nd; ++d) out.push_back(d);
    return out;
  }
  for (int a : axes) out.push_back(mx::detail::normalize_axis(a, nd, "value_and_grad"));
  std::sort(out.begin(), out.end());
  return out;
}

// g of a reduction's output back over the input's shape.
array spread(const array& g, const Shape& input, const std::vector<int>& axes, bool keepdims) {
  Shape kept = input;
  for (int a : axes) kept[a] = 1;
  array gk = keepdims ? g : reshape(g, kept);
  return broadcast_to(gk, input);
}

// q·kᵀ's key axis repeated so that every query head has its own copy of its key/value head.
array per_query_head(const array& k, int64_t group) {
  if (group == 1) return k;
  const int B = k.shape(0), H = k.shape(1), L = k.shape(2), D = k.shape(3);
  array e = broadcast_to(reshape(k, {B, H, 1, L, D}), {B, H, static_cast<int32_t>(group), L, D});
  return reshape(contiguous(e), {B, H * static_cast<int32_t>(group), L, D});
}

// The per-query-head gradient summed back onto the key/value heads.
array per_kv_head(const array& g, int64_t group) {
  if (group == 1) return g;
  const int B = g.shape(0), H = g.shape(1), L = g.shape(2), D = g.shape(3);
  const int G = static_cast<int32_t>(group);
  return sum(reshape(g, {B, H / G, G, L, D}), std::vector<int>{2}, false);
}

}  // namespace

array unbroadcast(const array& g, const Shape& shape) {
  if (g.shape() == shape) return g;
  const int extra = static_cast<int>(g.ndim()) - static_cast<int>(shape.size());
  std::vector<int> axes;
  for (int d = 0; d < static_cast<int>(g.ndim()); ++d) {
    if (d < extra || (shape[d - extra] == 1 && g.shape(d) != 1)) axes.push_back(d);
  }
  array r = axes.empty() ? g : sum(g, axes, true);
  return reshape(r, shape);
}

Vjp elementwise(const char* name) {
  const std::string_view op(name);
  if (op == "add") return add();
  if (op == "subtract") return subtract();
  if (op == "multiply") return multiply();
  if (op == "divide") return divide();
  if (op == "maximum") return maximum();
  if (op == "log") return log();
  if (op == "sqrt") return sqrt();
  if (op == "square") return square();
  detail::no_gradient(name);
}

Vjp add() {
  return [](const array& g, const Grads& in, const array&) {
    return Grads{unbroadcast(g, in[0].shape()), unbroadcast(g, in[1].shape())};
  };
}

Vjp subtract() {
  return [](const array& g, const Grads& in, const array&) {
    return Grads{unbroadcast(g, in[0].shape()), unbroadcast(negative(g), in[1].shape())};
  };
}

Vjp multiply() {
  return [](const array& g, const Grads& in, const array&) {
    return Grads{unbroadcast(mx::multiply(g, in[1]), in[0].shape()), unbroadcast(mx::multiply(g, in[0]), in[1].shape())};
  };
}

Vjp divide() {
  return [](const array& g, const Grads& in, const array& out) {
    array ga = mx::divide(g, in[1]);
    return Grads{unbroadcast(ga, in[0].shape()), unbroadcast(negative(mx::multiply(ga, out)), in[1].shape())};
  };
}

// A tie splits the gradient evenly between the two sides.
Vjp maximum() {
  return [](const array& g, const Grads& in, const array&) {
    const Dtype t = g.dtype();
    array tie = mx::multiply(astype(equal(in[0], in[1]), t), scalar(0.5, t));
    array ma = mx::add(astype(greater(in[0], in[1]), t), tie);
    array mb = mx::add(astype(less(in[0], in[1]), t), tie);
    return Grads{unbroadcast(mx::multiply(g, ma), in[0].shape()), unbroadcast(mx::multiply(g, mb), in[1].shape())};
  };
}

Vjp log() {
  return [](const array& g, const Grads& in, const array&) { return Grads{mx::divide(g, in[0])}; };
}

Vjp sqrt() {
  return [](const array& g, const Grads&, const array& out) {
    return Grads{mx::divide(g, mx::multiply(out, scalar(2.0, out.dtype())))};
  };
}

Vjp square() {
  return [](const array& g, const Grads& in, const array&) {
    return Grads{mx::multiply(g, mx::multiply(in[0], scalar(2.0, in[0].dtype())))};
  };
}

Vjp silu() {
  return [](const array& g, const Grads& in, const array&) {
    const array& x = in[0];
    array s = sigmoid(x);
    array one = scalar(1.0, x.dtype());
    return Grads{mx::multiply(g, mx::multiply(s, mx::add(one, mx::multiply(x, mx::subtract(one, s)))))};
  };
}

// d/dx of x·Φ(x) = Φ(x) + x·φ(x).
Vjp gelu() {
  return [](const array& g, const Grads& in, const array&) {
    const array& x = in[0];
    const Dtype t = x.dtype();
    array cdf = mx::multiply(mx::add(scalar(1.0, t), erf(mx::multiply(x, scalar(1.0 / std::numbers::sqrt2, t)))),
                             scalar(0.5, t));
    array pdf = mx::multiply(exp(mx::multiply(mx::multiply(x, x), scalar(-0.5, t))),
                             scalar(1.0 / std::sqrt(2.0 * std::numbers::pi), t));
    return Grads{mx::multiply(g, mx::add(cdf, mx::multiply(x, pdf)))};
  };
}

Vjp reshape() {
  return [](const array& g, const Grads& in, const array&) { return Grads{mx::reshape(g, in[0].shape())}; };
}

Vjp broadcast() {
  return [](const array& g, const Grads& in, const array&) { return Grads{unbroadcast(g, in[0].shape())}; };
}

Vjp transpose(std::vector<int> axes) {
  return [axes](const array& g, const Grads&, const array&) {
    const int nd = static_cast<int>(axes.size());
    std::vector<int> inverse(nd);
    for (int i = 0; i < nd; ++i) inverse[mx::detail::normalize_axis(axes[i], nd, "transpose")] = i;
    return Grads{mx::transpose(g, inverse)};
  };
}

Vjp astype() {
  return [](const array& g, const Grads& in, const array&) { return Grads{mx::astype(g, in[0].dtype())}; };
}

Vjp concatenate(int axis) {
  return [axis](const array& g, const Grads& in, const array&) {
    Grads out;
    const int nd = static_cast<int>(g.ndim());
    const int ax = mx::detail::normalize_axis(axis, nd, "concatenate");
    int32_t at = 0;
    for (const array& x : in) {
      Shape start(nd, 0), stop = g.shape();
      start[ax] = at;
      stop[ax] = at + x.shape(ax);
      out.push_back(mx::slice(g, start, stop));
      at = stop[ax];
    }
    return out;
  };
}

Vjp slice(Shape start, Shape stop, Shape strides) {
  return [=](const array& g, const Grads& in, const array&) {
    return Grads{slice_update(zeros(in[0].shape(), g.dtype()), g, start, stop, strides)};
  };
}

Vjp basic_index(std::vector<Index> indices) {
  return [indices](const array& g, const Grads& in, const array&) {
    array z = zeros(in[0].shape(), g.dtype());
    assign(z, indices, g);
    return Grads{z};
  };
}

Vjp sum(std::vector<int> axes, bool keepdims) {
  return [=](const array& g, const Grads& in, const array&) {
    return Grads{spread(g, in[0].shape(), reduced_axes(axes, static_cast<int>(in[0].ndim())), keepdims)};
  };
}

Vjp mean(std::vector<int> axes, bool keepdims) {
  return [=](const array& g, const Grads& in, const array&) {
    const std::vector<int> ax = reduced_axes(axes, static_cast<int>(in[0].ndim()));
    int64_t n = 1;
    for (int a : ax) n *= in[0].shape(a);
    array s = spread(g, in[0].shape(), ax, keepdims);
    return Grads{mx::multiply(s, scalar(1.0 / double(n), s.dtype()))};
  };
}

Vjp softmax(std::vector<int> axes) {
  return [axes](const array& g, const Grads& in, const array& out) {
    const std::vector<int> ax = reduced_axes(axes, static_cast<int>(in[0].ndim()));
    array inner = mx::sum(mx::multiply(g, out), ax, true);
    return Grads{mx::multiply(out, mx::subtract(g, inner))};
  };
}

// Class-index targets: (softmax(logits) − one-hot(target)) · the cotangent of each loss.
Vjp cross_entropy(int axis, std::string reduction) {
  return [axis, reduction](const array& g, const Grads& in, const array&) {
    const array& logits = in[0];
    const array& targets = in[1];
    const int nd = static_cast<int>(logits.ndim());
    const int ax = mx::detail::normalize_axis(axis, nd, "cross_entropy");
    const Dtype t = at_least_float(logits.dtype());
    array p = mx::softmax(astype(logits, float32), ax);
    array target = expand_dims(targets, ax);
    array onehot = put_along_axis(zeros(logits.shape(), float32), target, ones(target.shape(), float32), ax);
    array per = astype(g, float32);
    if (reduction == "mean") per = mx::multiply(per, scalar(1.0 / double(std::max<size_t>(targets.size(), 1)), float32));
    array scale = reduction == "none" ? expand_dims(per, ax) : per;
    return Grads{astype(mx::multiply(mx::subtract(p, onehot), scale), t), array()};
  };
}

// Gathered rows scatter-add back: a row taken twice gets both cotangents.
Vjp take(int axis) {
  return [axis](const array& g, const Grads& in, const array&) {
    const array& a = in[0];
    const array& indices = in[1];
    const int nd = static_cast<int>(a.ndim());
    const int ax = mx::detail::normalize_axis(axis, nd, "take");
    const int32_t m = static_cast<int32_t>(indices.size());
    Shape rows(a.shape().begin(), a.shape().begin() + ax), lined(nd, 1);
    rows.push_back(m);
    rows.insert(rows.end(), a.shape().begin() + ax + 1, a.shape().end());
    lined[ax] = m;
    array gr = mx::reshape(g, rows);
    array where = broadcast_to(mx::reshape(indices, lined), rows);
    // Negative indices count from the end, as take reads them.
    where = mx::where(less(where, zeros({}, where.dtype())), mx::add(where, array(a.shape(ax), where.dtype())), where);
    return Grads{scatter_add_axis(zeros(a.shape(), g.dtype()), where, gr, ax), array()};
  };
}

Vjp matmul() {
  return [](const array& g, const Grads& in, const array&) {
    const array& a = in[0];
    const array& b = in[1];
    array ga = mx::matmul(g, swapaxes(b, -1, -2));
    array gb = mx::matmul(swapaxes(a, -1, -2), g);
    return Grads{unbroadcast(ga, a.shape()), unbroadcast(gb, b.shape())};
  };
}

// With respect to x only: the product with the same codes the other way round.
Vjp quantized_matmul(bool transpose, std::optional<int> group_size, std::optional<int> bits, std::string mode) {
  return [=](const array& g, const Grads& in, const array&) {
    std::optional<array> biases = in.size() > 3 && in[3].valid() ? std::optional<array>(in[3]) : std::nullopt;
    std::optional<array> global = in.size() > 4 && in[4].valid() ? std::optional<array>(in[4]) : std::nullopt;
    array gx = mx::quantized_matmul(g, in[1], in[2], biases, !transpose, group_size, bits, mode, global);
    return Grads{gx};
  };
}

// y = w · x · r with r = 1/√(mean(x²) + eps): dx = r · (g·w) − x · r³ · mean((g·w) · x).
Vjp rms_norm(float eps) {
  return [eps](const array& g, const Grads& in, const array&) {
    array x = astype(in[0], float32);
    array u = astype(g, float32);
    if (in.size() > 1 && in[1].valid()) u = mx::multiply(u, astype(in[1], float32));
    array r = rsqrt(mx::add(mx::mean(mx::multiply(x, x), std::vector<int>{-1}, true), scalar(eps, float32)));
    array inner = mx::mean(mx::multiply(u, x), std::vector<int>{-1}, true);
    array gx = mx::subtract(mx::multiply(r, u), mx::multiply(mx::multiply(x, mx::multiply(r, mx::multiply(r, r))), inner));
    return Grads{gx};
  };
}

// The rotation's transpose: with s negating the second half of the rotated features,
// Rᵀ·g = s · R · (s · g).
Vjp rope(int dims, std::optional<float> base, float scale, int offset, std::optional<array> freqs) {
  return [=](const array& g, const Grads&, const array&) {
    const int64_t D = g.shape(-1);
    std::vector<float> sign(static_cast<size_t>(D), 1.0f);
    for (int i = dims / 2; i < dims; ++i) sign[static_cast<size_t>(i)] = -1.0f;
    array s(sign.begin(), {static_cast<int32_t>(D)}, g.dtype());
    array turned = fast::rope(mx::multiply(g, s), dims, false, base, scale, offset, freqs);
    return Grads{mx::multiply(turned, s)};
  };
}

Vjp causal_attention(float scale, bool causal) {
  return [=](const array& g, const Grads& in, const array&) {
    array q = astype(in[0], float32), k = astype(in[1], float32), v = astype(in[2], float32);
    array go = astype(g, float32);
    const int64_t group = q.shape(1) / k.shape(1);
    const int32_t Lq = q.shape(2), Lk = k.shape(2);
    array kr = per_query_head(k, group), vr = per_query_head(v, group);
    array s = mx::multiply(mx::matmul(q, swapaxes(kr, -1, -2)), scalar(scale, float32));
    if (causal) {
      std::vector<float> mask(static_cast<size_t>(Lq) * Lk, 0.0f);
      for (int32_t i = 0; i < Lq; ++i)
        for (int32_t j = 0; j < Lk; ++j)
          if (j > Lk - Lq + i) mask[static_cast<size_t>(i) * Lk + j] = -INFINITY;
      s = mx::add(s, array(mask.begin(), {Lq, Lk}, float32));
    }
    array p = mx::softmax(s, -1);
    array gv = mx::matmul(swapaxes(p, -1, -2), go);
    array gp = mx::matmul(go, swapaxes(vr, -1, -2));
    array gs = mx::multiply(p, mx::subtract(gp, mx::sum(mx::multiply(gp, p), std::vector<int>{-1}, true)));
    gs = mx::multiply(gs, scalar(scale, float32));
    array gq = mx::matmul(gs, kr);
    array gk = mx::matmul(swapaxes(gs, -1, -2), q);
    return Grads{gq, per_kv_head(gk, group), per_kv_head(gv, group)};
  };
}

}  // namespace tamsel::mx::grad::rules
