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

}  // namespace tamsel::engine
