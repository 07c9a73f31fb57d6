#include "engine/decoder/qwen_mlp.h"

#include <typeinfo>

#include "platform/base/check.h"
#include "engine/vortel/vortel_linear.h"
#include "mx/nn/activations.h"

namespace tamsel::engine {

QwenMLP::QwenMLP(int64_t hidden, int64_t intermediate) : hiddenSize(hidden), intermediateSize(intermediate) {
  const int h = static_cast<int>(hidden), i = static_cast<int>(intermediate);
  set_child("gate_proj", std::make_shared<mx::nn::Linear>(h, i, false));
  set_child("down_proj", std::make_shared<mx::nn::Linear>(i, h, false));
  set_child("up_proj", std::make_shared<mx::nn::Linear>(h, i, false));
}

std::pair<mx::array, mx::array> QwenMLP::gateUp(const mx::array& x) const {
  if (!fusedGateUp) return {(*gate())(x), (*up())(x)};
  mx::array y = (*fusedGateUp)(x);
  const int w = static_cast<int>(fusedGateUp->widths.front());
  return {y[mx::ellipsis, mx::upto(w)], y[mx::ellipsis, mx::from(w)]};
}

mx::array QwenMLP::operator()(const mx::array& x) const {
  if (compiledCall_) return compiledCall_(x);
  auto [g, u] = gateUp(x);
  return (*down())(mx::multiply(mx::nn::silu(g), u));
}

std::pair<mx::array, mx::array> QwenMLP::operator()(const mx::array& x, const mx::array& gateDelta,
                                                    const mx::array& upDelta) const {
  if (compiledDeltaCall_) {
    std::vector<mx::array> r = compiledDeltaCall_({x, gateDelta, upDelta});
    return {r[0], r[1]};
  }
  auto [g, u] = gateUp(x);
  mx::array act = mx::multiply(mx::nn::silu(mx::add(g, gateDelta)), mx::add(u, upDelta));
  return {(*down())(act), act};
}

void QwenMLP::fuseProjections() {
  TAMSEL_CHECK(!compiledEnabled, "decoder MLP: projections fused after compiling");
  if (fusedGateUp) return;
  fusedGateUp = FusedProjection::make({gate(), up()});
}

void QwenMLP::disableCompiled() {
  compiledCall_ = nullptr;
  compiledDeltaCall_ = nullptr;
  compiledEnabled = false;
}

void QwenMLP::enableCompiled() {
  if (compiledEnabled) return;
  // Packed Vortel projections stay uncompiled: their kernels choose a path by the row count per call.
  if (typeid(*gate()) == typeid(VortelLinear)) return;
  if (fusedGateUp && fusedGateUp->vortel) return;
  compiledEnabled = true;
  // The layers are looked up on every call (their current parameters); a fused projection is captured.
  auto downLayer = down();
  if (fusedGateUp) {
    const FusedProjection fused = *fusedGateUp;
    const int w = static_cast<int>(fused.widths.front());
    auto split = [fused, w](const mx::array& x) {
      mx::array y = fused(x);
      return std::pair{y[mx::ellipsis, mx::upto(w)], y[mx::ellipsis, mx::from(w)]};
    };
    compiledCall_ = mx::compile(std::function<mx::array(const mx::array&)>([split, downLayer](const mx::array& x) {
      auto [g, u] = split(x);
      return (*downLayer)(mx::multiply(mx::nn::silu(g), u));
    }));
    compiledDeltaCall_ = mx::compile(mx::CompiledFunction([split, downLayer](const std::vector<mx::array>& in) {
      auto [g, u] = split(in[0]);
      mx::array act = mx::multiply(mx::nn::silu(mx::add(g, in[1])), mx::add(u, in[2]));
      return std::vector<mx::array>{(*downLayer)(act), act};
    }));
    return;
  }
  auto gateLayer = gate(), upLayer = up();
  compiledCall_ = mx::compile(std::function<mx::array(const mx::array&)>([=](const mx::array& x) {
    return (*downLayer)(mx::multiply(mx::nn::silu((*gateLayer)(x)), (*upLayer)(x)));
  }));
  compiledDeltaCall_ = mx::compile(mx::CompiledFunction([=](const std::vector<mx::array>& in) {
    mx::array act = mx::multiply(mx::nn::silu(mx::add((*gateLayer)(in[0]), in[1])), mx::add((*upLayer)(in[0]), in[2]));
    return std::vector<mx::array>{(*downLayer)(act), act};
  }));
}

std::map<std::string, mx::array> QwenMLP::goldenMLPStages(const mx::array& x) const {
  std::map<std::string, mx::array> stages{{"input", x}};
  auto keep = [&](const char* name, mx::array value) {
    value.eval();
    return stages.insert_or_assign(name, std::move(value)).first->second;
  };
  // The projections go the way the ordinary call takes them (fused or not), so that equal stages are
  // equal bits.
  const auto graph = mx::compile(mx::CompiledFunction([this](const std::vector<mx::array>& in) {
    auto [g, u] = gateUp(in[0]);
    const mx::array s = mx::nn::silu(g), p = mx::multiply(s, u);
    return std::vector<mx::array>{g, u, mx::sigmoid(g), s, p, (*down())(p)};
  }));
  const std::vector<mx::array> observed = graph({x});
  mx::eval(observed);
  const char* names[] = {"gate", "up", "sigmoid", "silu", "product", "observed_down"};
  for (size_t i = 0; i < observed.size(); ++i) stages.insert_or_assign(names[i], observed[i]);
  keep("ordinary_down", (*this)(x));
  auto [g, u] = gateUp(x);
  mx::eval({g, u});
  stages.insert_or_assign("separate_gate", g);
  stages.insert_or_assign("separate_up", u);
  const mx::array& s = keep("separate_silu", mx::nn::silu(g));
  const mx::array& p = keep("separate_product", mx::multiply(s, u));
  keep("reconstructed_down", (*down())(p));
  const mx::array& a = keep("gate_abs", mx::abs(stages.at("gate")));
  const mx::array& e = keep("gate_abs_exp", mx::exp(a));
  const mx::array& d = keep("sigmoid_denominator", mx::add(mx::array(1.0f, e.dtype()), e));
  keep("sigmoid_reciprocal", mx::divide(mx::array(1.0f, d.dtype()), d));
  return stages;
}

}  // namespace tamsel::engine
