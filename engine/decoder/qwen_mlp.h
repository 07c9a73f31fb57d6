#pragma once
// QwenMLP: the SwiGLU feed-forward half of a decoder layer, down(SiLU(gate(y)) · up(y)). It moves one
// way: plain → (optionally) gate and up fused into one product → compiled.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <utility>

#include "engine/decoder/fused_projection.h"
#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

class QwenMLP : public mx::nn::Module {
 public:
  // Children "gate_proj", "down_proj", "up_proj" (no bias).
  QwenMLP(int64_t hiddenSize, int64_t intermediateSize);
  std::string type_name() const override { return "QwenMLP"; }

  mx::array operator()(const mx::array& x) const;
  // (out, act): act is the activation that entered down, for a down-projection adapter delta. The deltas
  // have the gate output's shape and are added before the activation.
  std::pair<mx::array, mx::array> operator()(const mx::array& x, const mx::array& gateDelta,
                                             const mx::array& upDelta) const;
  // Joins gate and up (once). Calling it after enableCompiled stops the process.
  void fuseProjections();
  // Builds the compiled forms (once); the linear layers are read on every call, a fused projection is
  // captured with the function. An MLP whose gate is exactly a VortelLinear, or whose fused projection
  // carries Vortel statistics, stays uncompiled.
  void enableCompiled();
  // Drops the compiled forms; the projections stay as they are.
  void disableCompiled();

  // The MLP taken apart for diagnostics, every stage evaluated before the next is built: the ordinary
  // call ("ordinary_down"); one compiled graph of six outputs ("gate", "up", "sigmoid", "silu", "product",
  // "observed_down"); the same steps each evaluated on its own ("separate_gate", "separate_up",
  // "separate_silu", "separate_product", "reconstructed_down"); and an explicit sigmoid of −|gate|
  // ("gate_abs", "gate_abs_exp", "sigmoid_denominator", "sigmoid_reciprocal"). x: [1, rows, hidden].
  std::map<std::string, mx::array> goldenMLPStages(const mx::array& x) const;

  std::shared_ptr<mx::nn::Linear> gate() const { return child<mx::nn::Linear>("gate_proj"); }
  std::shared_ptr<mx::nn::Linear> down() const { return child<mx::nn::Linear>("down_proj"); }
  std::shared_ptr<mx::nn::Linear> up() const { return child<mx::nn::Linear>("up_proj"); }

  const int64_t hiddenSize;
  const int64_t intermediateSize;
  std::optional<FusedProjection> fusedGateUp;
  bool compiledEnabled = false;

 private:
  std::pair<mx::array, mx::array> gateUp(const mx::array& x) const;
  std::function<mx::array(const mx::array&)> compiledCall_;
  std::function<std::vector<mx::array>(const std::vector<mx::array>&)> compiledDeltaCall_;
};


}  // namespace tamsel::engine
